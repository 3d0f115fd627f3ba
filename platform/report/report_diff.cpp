#include "platform/report/report_diff.h"

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "platform/report/report_document.h"
#include "platform/text/text_format.h"

namespace emu {

using nlohmann::json;

namespace {

// What an area holds: an entry per thing, its key and value. A key may come more than once (two
// equal writes): the n-th of a key is compared with the n-th of the other report. An entry whose
// value is "" only says that the thing is there.
using Entries = std::vector<std::pair<std::string, std::string>>;

// Keys whose values say when or where in emulated memory, not what: left out of every comparison.
const std::set<std::string> kWhenOrWhere = {"time_ns", "start_ns", "end_ns",      "handle",
                                            "address", "map_key",  "outputs_span"};

const json& Get(const json& j, const char* key) {
  static const json kNull;
  return j.is_object() && j.contains(key) ? j[key] : kNull;
}

std::string Str(const json& j, const char* key) {
  const json& v = Get(j, key);
  return v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : v.dump();
}

const json& List(const json& j, const char* key) {
  static const json kEmpty = json::array();
  const json& v = Get(j, key);
  return v.is_array() ? v : kEmpty;
}

// The value as compact text, without the keys that say when or where.
json WithoutWhenOrWhere(const json& j) {
  if (j.is_object()) {
    json out = json::object();
    for (const auto& [key, value] : j.items())
      if (!kWhenOrWhere.count(key)) out[key] = WithoutWhenOrWhere(value);
    return out;
  }
  if (j.is_array()) {
    json out = json::array();
    for (const json& value : j) out.push_back(WithoutWhenOrWhere(value));
    return out;
  }
  return j;
}
std::string Text(const json& j) { return WithoutWhenOrWhere(j).dump(); }

// The same without some keys of its own (those a key of the entry already says).
std::string TextWithout(const json& j, std::initializer_list<const char*> keys) {
  json copy = j;
  if (copy.is_object())
    for (const char* key : keys) copy.erase(key);
  return Text(copy);
}

// Every key numbered by its occurrence from the second on: "x", "x (2nd)", ...
std::vector<std::pair<std::string, std::string>> Numbered(const Entries& entries) {
  std::map<std::string, size_t> seen;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : entries) {
    const size_t n = ++seen[key];
    out.push_back({n == 1 ? key : key + " (#" + std::to_string(n) + ")", value});
  }
  return out;
}

void Compare(const std::string& area, const Entries& first, const Entries& second, std::vector<ReportChange>* out) {
  const auto a = Numbered(first), b = Numbered(second);
  std::map<std::string, const std::string*> inSecond;
  for (const auto& [key, value] : b) inSecond[key] = &value;
  std::set<std::string> inFirst;
  for (const auto& [key, value] : a) {
    inFirst.insert(key);
    auto other = inSecond.find(key);
    if (other == inSecond.end())
      out->push_back({area, ReportChange::Kind::kOnlyInFirst, key, value, ""});
    else if (*other->second != value)
      out->push_back({area, ReportChange::Kind::kChanged, key, value, *other->second});
  }
  for (const auto& [key, value] : b)
    if (!inFirst.count(key)) out->push_back({area, ReportChange::Kind::kOnlyInSecond, key, "", value});
}

const json& Section(const json& boot, const char* name) { return Get(Get(boot, "sections"), name); }

Entries Board(const json& boot) {
  return {{"board", Str(boot, "board")}, {"description", Str(boot, "board_description")}};
}

Entries Drivers(const json& boot) {
  Entries e;
  for (const json& d : List(boot, "drivers")) {
    const bool loaded = Get(d, "loaded").is_boolean() && Get(d, "loaded").get<bool>();
    std::string value = loaded ? Str(d, "status") : "not loaded: " + Str(d, "load_error");
    if (Get(d, "unloaded").is_boolean() && Get(d, "unloaded").get<bool>()) value += " (the core unloaded the image)";
    e.push_back({Str(d, "name"), value});
  }
  return e;
}

// What ran in each phase, who wrote what to the POST port and the trace channel, and what each
// agent set: memory attributes, PCDs, status codes.
Entries Phases(const json& boot) {
  Entries e;
  for (const json& phase : List(boot, "phases")) {
    const std::string name = Str(phase, "phase");
    e.push_back({name, "ran"});
    for (const json& run : List(phase, "runs")) {
      std::string what = name + ": " + Str(run, "agent") + " " + Str(run, "kind");
      if (!Str(run, "trigger").empty()) what += " " + Str(run, "trigger");
      std::string value = Get(run, "repeats").is_number() ? Get(run, "repeats").dump() + " runs" : "1 run";
      if (Get(run, "halted").is_boolean() && Get(run, "halted").get<bool>()) value += ", halted";
      e.push_back({what, value});
    }
    for (const json& o : List(phase, "outputs")) e.push_back({name + ": output " + Text(o), ""});
    for (const json& m : List(phase, "memory_attributes")) e.push_back({name + ": memory attributes " + Text(m), ""});
    for (const json& p : List(phase, "pcd_writes")) e.push_back({name + ": PCD set " + Text(p), ""});
    for (const json& s : List(phase, "status_codes")) e.push_back({name + ": status code " + Text(s), ""});
  }
  const json& ebs = Get(boot, "exit_boot_services");
  if (ebs.is_array())
    for (const json& attempt : ebs) e.push_back({"ExitBootServices attempt", Text(attempt)});
  return e;
}

Entries Variables(const json& boot) {
  Entries e;
  for (const json& phase : List(boot, "phases"))
    for (const json& w : List(phase, "variable_writes"))
      e.push_back({Str(phase, "phase") + ": " + Str(w, "agent") + " wrote \"" + Str(w, "name") + "\" " + Str(w, "guid"),
                   "attributes " + Str(w, "attributes") + ", " + Str(w, "size") + " bytes, " + Str(w, "status") +
                       (Str(w, "data").empty() ? "" : ", data " + Str(w, "data"))});
  for (const json& v : List(boot, "variables"))
    e.push_back({"in the store at the end: \"" + Str(v, "name") + "\" " + Str(v, "guid"),
                 "attributes " + Str(v, "attributes") + ", " + Str(v, "size") + " bytes"});
  return e;
}

Entries ProtocolsAndTables(const json& boot) {
  Entries e;
  for (const json& phase : List(boot, "phases")) {
    const std::string name = Str(phase, "phase");
    for (const json& p : List(phase, "protocols")) {
      const std::string protocol = Str(p, "protocol_name").empty() ? Str(p, "protocol") : Str(p, "protocol_name");
      e.push_back({name + ": " + Str(p, "agent") + " " + Str(p, "action") + " " + protocol, ""});
    }
    for (const json& t : List(phase, "configuration_tables")) {
      const std::string table = Str(t, "guid_name").empty() ? Str(t, "guid") : Str(t, "guid_name");
      const bool removed = Get(t, "removed").is_boolean() && Get(t, "removed").get<bool>();
      e.push_back({name + ": " + Str(t, "agent") + (removed ? " removed table " : " installed table ") + table, ""});
    }
  }
  return e;
}

Entries Images(const json& boot) {
  Entries e;
  const json& security = Section(boot, "imageSecurity");
  for (const json& r : List(security, "requests"))
    e.push_back(
        {Str(r, "phase") + ": " + Str(r, "kind") + " of " + Str(r, "label") + " " + Str(r, "path"),
         Str(r, "outcome") + (List(r, "records").empty() ? "" : ", execution records " + Text(Get(r, "records")))});
  for (const json& x : List(security, "executionInfo"))
    e.push_back({"execution information table: " + Str(x, "actionName") + " " + Str(x, "name"),
                 TextWithout(x, {"actionName", "name"})});
  return e;
}

Entries Measurements(const json& boot) {
  Entries e;
  const json& tpm = Section(boot, "tpm");
  for (const json& m : List(tpm, "events"))
    e.push_back({"PCR " + Str(m, "pcr") + " " + Str(m, "type_name") + " by " + Str(m, "agent"),
                 TextWithout(m, {"pcr", "type_name", "agent"})});
  if (Get(tpm, "pcrs").is_object())
    for (const auto& [pcr, banks] : Get(tpm, "pcrs").items()) e.push_back({"PCR " + pcr + " now", Text(banks)});
  return e;
}

// SMBIOS records by their type and their place among the records of that type (the n-th
// processor record), handles aside: a board with one more record renumbers every later handle. A
// record in both is compared field by field; one in only one report is one line.
void Smbios(const json& first, const json& second, const std::string& area, std::vector<ReportChange>* out) {
  struct Record {
    std::string key;
    const json* record;
  };
  auto records = [](const json& boot) {
    std::vector<Record> list;
    std::map<std::string, size_t> ofType;
    for (const json& r : List(Section(boot, "smbios"), "records")) {
      const std::string type = "type " + Str(r, "type") + " (" + Str(r, "typeName") + ")";
      list.push_back({type + " #" + std::to_string(++ofType[type]), &r});
    }
    return list;
  };
  auto summary = [](const json& r) {
    std::string text = "by " + Str(r, "agent") + ", handle " + Str(r, "handle");
    for (const char* name : {"Socket Designation", "Manufacturer", "Product Name", "Version"})
      if (Get(Get(r, "fields"), name).is_object())
        text += ", " + std::string(name) + " " + Str(Get(Get(r, "fields"), name), "value");
    return text;
  };
  const std::vector<Record> a = records(first), b = records(second);
  std::map<std::string, const json*> inSecond;
  for (const Record& r : b) inSecond[r.key] = r.record;
  std::set<std::string> inFirst;
  for (const Record& r : a) {
    inFirst.insert(r.key);
    auto other = inSecond.find(r.key);
    if (other == inSecond.end()) {
      out->push_back({area, ReportChange::Kind::kOnlyInFirst, r.key, summary(*r.record), ""});
      continue;
    }
    Entries fa{{r.key + ": agent", Str(*r.record, "agent")}}, fb{{r.key + ": agent", Str(*other->second, "agent")}};
    for (const auto& [fields, entries] : {std::pair<const json*, Entries*>{r.record, &fa}, {other->second, &fb}})
      if (Get(*fields, "fields").is_object())
        for (const auto& [field, value] : Get(*fields, "fields").items())
          entries->push_back({r.key + ": " + field, Str(value, "value")});
    Compare(area, fa, fb, out);
  }
  for (const Record& r : b)
    if (!inFirst.count(r.key)) out->push_back({area, ReportChange::Kind::kOnlyInSecond, r.key, "", summary(*r.record)});
}

Entries Phat(const json& boot) {
  Entries e;
  const json& phat = Section(boot, "phat");
  for (const json& r : List(Get(phat, "phat"), "records"))
    e.push_back({"record " + Str(r, "type") + (Str(r, "devicePath").empty() ? "" : " " + Str(r, "devicePath")),
                 TextWithout(r, {"offset", "dataOffset"})});
  if (!Get(phat, "motherBoardHealth").is_null())
    e.push_back({"\"MotherBoardHealth\"", Text(Get(phat, "motherBoardHealth"))});
  return e;
}

// The effective map of each processor, processors alike in a run ("processors 1-15").
void Mtrrs(const json& first, const json& second, const std::string& area, std::vector<ReportChange>* out) {
  const json &a = Section(first, "MTRRs"), &b = Section(second, "MTRRs");
  Compare(area, {{"processors", Str(a, "processorCount")}}, {{"processors", Str(b, "processorCount")}}, out);
  for (const auto& [key, title] :
       {std::pair<const char*, const char*>{"atReadyToBoot", "at the start of ready to boot"},
        {"afterBoot", "after the boot"}}) {
    auto maps = [key = key](const json& section) {
      std::vector<std::string> byProcessor;
      const json& snapshot = Get(section, key);
      for (const json& p : List(snapshot, "processors")) {
        const json& state = Get(snapshot, "states").is_array() && Get(p, "state").is_number() &&
                                    Get(p, "state").get<size_t>() < Get(snapshot, "states").size()
                                ? Get(snapshot, "states")[Get(p, "state").get<size_t>()]
                                : json();
        std::string map;
        for (const json& r : List(state, "effectiveMap"))
          map += (map.empty() ? "" : ", ") + ("[" + Str(r, "base") + ", " + Str(r, "end") + ") " + Str(r, "type"));
        byProcessor.push_back(map);
      }
      return byProcessor;
    };
    const std::vector<std::string> ma = maps(a), mb = maps(b);
    // Runs of processors whose change is the same, one change each.
    for (size_t i = 0; i < std::max(ma.size(), mb.size());) {
      auto at = [](const std::vector<std::string>& m, size_t k) { return k < m.size() ? &m[k] : nullptr; };
      auto same = [&](size_t k, size_t j) {
        const std::string *ak = at(ma, k), *aj = at(ma, j), *bk = at(mb, k), *bj = at(mb, j);
        return (ak == nullptr) == (aj == nullptr) && (bk == nullptr) == (bj == nullptr) && (!ak || *ak == *aj) &&
               (!bk || *bk == *bj);
      };
      size_t end = i + 1;
      while (end < std::max(ma.size(), mb.size()) && same(i, end)) ++end;
      std::vector<size_t> run;
      for (size_t k = i; k < end; ++k) run.push_back(k);
      const std::string what =
          std::string(title) + ": " + (run.size() == 1 ? "processor " : "processors ") + IndexList(run);
      const std::string *va = at(ma, i), *vb = at(mb, i);
      if (va && !vb)
        out->push_back({area, ReportChange::Kind::kOnlyInFirst, what, *va, ""});
      else if (!va && vb)
        out->push_back({area, ReportChange::Kind::kOnlyInSecond, what, "", *vb});
      else if (va && vb && *va != *vb)
        out->push_back({area, ReportChange::Kind::kChanged, what, *va, *vb});
      i = end;
    }
  }
}

// Addresses in a finding's words (where a table or pool block lay) differ between boards and boots
// as handles do: they are left out, as the rest of the comparison leaves them out.
std::string WithoutAddresses(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t end = i + 2;
    if (text.compare(i, 2, "0x") == 0)
      while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (text.compare(i, 2, "0x") == 0 && end - i >= 8) {
      out += "0x...";
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

Entries Faults(const json& boot) {
  Entries e;
  for (const json& phase : List(boot, "phases")) {
    const std::string name = Str(phase, "phase");
    for (const char* list : {"faults", "rule_notes", "stray_accesses", "unimplemented_accesses"})
      for (const json& f : List(phase, list))
        e.push_back({name + ": " + list + " " + WithoutAddresses(TextWithout(f, {"phase"})), ""});
  }
  for (const json& l : List(boot, "leaks")) e.push_back({"leak " + Text(l), ""});
  for (const char* ending : {"halt", "reset"})
    if (!Get(boot, ending).is_null()) e.push_back({ending, Text(Get(boot, ending))});
  const json& mtrrs = Section(boot, "MTRRs");
  for (const json& f : List(Get(mtrrs, "mpServices"), "faults")) e.push_back({"MP services " + Text(f), ""});
  for (const json& f : List(mtrrs, "processorFaults")) e.push_back({"processor " + Text(f), ""});
  return e;
}

void DiffBoots(const json& a, const json& b, const std::string& prefix, std::vector<ReportChange>* out) {
  using Extract = Entries (*)(const json&);
  const std::pair<const char*, Extract> areas[] = {{"board", Board},
                                                   {"drivers", Drivers},
                                                   {"phases", Phases},
                                                   {"variables", Variables},
                                                   {"protocols and tables", ProtocolsAndTables},
                                                   {"images", Images},
                                                   {"measurements", Measurements},
                                                   {"PHAT", Phat}};
  for (const auto& [area, extract] : areas) {
    if (std::string(area) == "PHAT") Smbios(a, b, prefix + "SMBIOS", out);
    Compare(prefix + area, extract(a), extract(b), out);
  }
  Mtrrs(a, b, prefix + "MTRRs", out);
  Compare(prefix + "faults", Faults(a), Faults(b), out);
}

}  // namespace

std::vector<ReportChange> DiffReports(const json& first, const json& second) {
  const std::vector<json> a = BootsOf(first), b = BootsOf(second);
  std::vector<ReportChange> out;
  if (a.size() != b.size())
    out.push_back({"boots", ReportChange::Kind::kChanged, "boots", std::to_string(a.size()), std::to_string(b.size())});
  const bool several = a.size() > 1 || b.size() > 1;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    DiffBoots(a[i], b[i], several ? "boot " + std::to_string(i + 1) + ": " : "", &out);
  return out;
}

std::string RenderReportChanges(const std::vector<ReportChange>& changes) {
  std::ostringstream out;
  std::string area;
  for (const ReportChange& c : changes) {
    if (c.area != area) out << (area.empty() ? "" : "\n") << c.area << ":\n";
    area = c.area;
    switch (c.kind) {
      case ReportChange::Kind::kOnlyInFirst:
        out << "  - " << c.what << (c.first.empty() ? "" : ": " + c.first) << "\n";
        break;
      case ReportChange::Kind::kOnlyInSecond:
        out << "  + " << c.what << (c.second.empty() ? "" : ": " + c.second) << "\n";
        break;
      case ReportChange::Kind::kChanged:
        out << "  ~ " << c.what << ": " << c.first << " -> " << c.second << "\n";
        break;
    }
  }
  return out.str();
}

}  // namespace emu
