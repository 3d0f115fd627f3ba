// The checks of bootsim --check (board_expectations.h), each read off the boot report as a user
// reads it, the variables' bytes off the store the boot left.
#include "platform/report/board_expectations.h"

#include <algorithm>
#include <cctype>

#include "platform/boot/board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/report/boot_report.h"
#include "platform/text/guid_names.h"

namespace emu {

namespace {

using json = nlohmann::json;

std::string HexText(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += kDigits[b >> 4], out += kDigits[b & 0xF];
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint64_t Number(const json& v) {
  if (v.is_number()) return v.get<uint64_t>();
  if (v.is_string()) return std::stoull(v.get<std::string>(), nullptr, 0);
  return 0;
}

// Every finding of the core's rules in the report (the phases', and the MP services' on the APs).
std::vector<json> Findings(const json& report) {
  std::vector<json> out;
  for (const json& p : report["phases"])
    for (const char* list : {"faults", "rule_notes"})
      for (const json& f : p.value(list, json::array())) out.push_back(f);
  if (report.contains("sections") && report["sections"].contains("MTRRs"))
    for (const json& f : report["sections"]["MTRRs"].value("mpServices", json::object()).value("faults", json::array()))
      out.push_back(f);
  return out;
}

// The driver faults of the boot, each as the report holds it: failing findings, stray and
// unimplemented hardware accesses, leaks, drivers that did not load, refused MSR accesses.
std::vector<json> DriverFaults(const json& report) {
  std::vector<json> out;
  for (const json& f : Findings(report))
    if (f.value("class", "fault") == "fault" && !f.value("expected", false)) out.push_back(f);
  for (const json& p : report["phases"])
    for (const char* list : {"stray_accesses", "unimplemented_accesses"})
      for (const json& f : p.value(list, json::array())) out.push_back(f);
  for (const json& l : report["leaks"]) out.push_back(l);
  for (const json& d : report["drivers"])
    if (!d.value("loaded", true)) out.push_back(d);
  if (report.contains("sections") && report["sections"].contains("MTRRs"))
    for (const json& f : report["sections"]["MTRRs"].value("processorFaults", json::array())) out.push_back(f);
  return out;
}

std::string Seen(const std::string& expected, const std::string& seen) {
  return "expected " + expected + ", seen " + seen;
}

// Empty when the expectation holds; else what was expected and what was seen.
std::string Check(const BoardExpectation& e, Platform& platform, const json& report, int exitStatus) {
  const json sections = report.value("sections", json::object());
  if (e.kind == "exit_status") {
    if (static_cast<int>(e.number) == exitStatus) return "";
    return Seen("exit status " + std::to_string(e.number), std::to_string(exitStatus));
  }
  if (e.kind == "image") {
    const json security = sections.value("imageSecurity", json::object());
    const json requests = security.value("requests", json::array());
    const json* request = nullptr;
    for (const json& r : requests)
      if (r.value("label", "") == e.subject || r.value("path", "") == e.subject) {
        request = &r;
        break;
      }
    if (request == nullptr) return Seen("image \"" + e.subject + "\"", "no load or connection of it");
    if (!e.value.empty()) {
      const std::string outcome = request->value("outcome", "");
      if (outcome.rfind(e.value, 0) != 0) return Seen("image \"" + e.subject + "\" " + e.value, outcome);
    }
    if (!e.action.empty()) {
      std::string seen = "no entry in the image execution information table";
      for (const json& x : security.value("executionInfo", json::array()))
        if (x.value("devicePath", "") == request->value("path", "")) {
          if (x.value("actionName", "") == e.action) return "";
          seen = x.value("actionName", "?");
        }
      return Seen("image \"" + e.subject + "\" action " + e.action, seen);
    }
    return "";
  }
  if (e.kind == "variable") {
    const std::string guid = e.guid.size() > 2 ? e.guid.substr(1, e.guid.size() - 2) : e.guid;
    const auto g = ParseGuidText(guid);
    const Variable* v =
        g ? platform.GetCore().Variables().Find(std::u16string(e.subject.begin(), e.subject.end()), *g) : nullptr;
    const std::string what = "variable \"" + e.subject + "\" " + e.guid;
    if (!e.present) return v == nullptr ? "" : Seen(what + " absent", "present");
    if (v == nullptr) return Seen(what + " present", "absent");
    if (!e.value.empty() && HexText(v->data) != e.value) return Seen(what + " " + e.value, HexText(v->data));
    return "";
  }
  if (e.kind == "pcr") {
    const json pcrs = sections.value("tpm", json::object()).value("pcrs", json::object());
    const std::string index = std::to_string(e.number);
    std::string seen = "no such PCR in the report";
    if (pcrs.contains(index) && pcrs[index].contains(e.subject)) {
      seen = Lower(pcrs[index][e.subject].get<std::string>());
      if (seen.rfind("0x", 0) == 0) seen = seen.substr(2);
    }
    if (seen == e.value) return "";
    return Seen("PCR " + index + " (" + e.subject + ") " + e.value, seen);
  }
  if (e.kind == "smbios") {
    const std::string what = "SMBIOS type " + std::to_string(e.number) + " \"" + e.subject + "\" " + e.value;
    for (const json& r : sections.value("smbios", json::object()).value("records", json::array())) {
      if (r.value("type", -1) != static_cast<int>(e.number)) continue;
      const json fields = r.value("fields", json::object());
      if (!fields.contains(e.subject)) return Seen(what, "no such field");
      const json& v = fields[e.subject]["value"];
      const std::string seen = v.is_string() ? v.get<std::string>() : v.dump();
      return seen == e.value ? "" : Seen(what, seen);
    }
    return Seen(what, "no record of that type");
  }
  if (e.kind == "mtrr") {
    char address[32];
    std::snprintf(address, sizeof address, "0x%llX", static_cast<unsigned long long>(e.number));
    const std::string what =
        std::string("MTRR type ") + e.value + " at " + address + " on processor " + std::to_string(e.processor);
    // Each distinct register set is one state; a processor names the state it holds.
    const json after = sections.value("MTRRs", json::object()).value("afterBoot", json::object());
    const json processors = after.value("processors", json::array());
    const json states = after.value("states", json::array());
    const json* state = nullptr;
    for (const json& p : processors)
      if (p.value("index", -1) == static_cast<int>(e.processor)) {
        const size_t held = p.value("state", states.size());
        if (held < states.size()) state = &states[held];
      }
    if (state == nullptr) return Seen(what, "no such processor");
    for (const json& range : state->value("effectiveMap", json::array()))
      if (Number(range["base"]) <= e.number && e.number < Number(range["end"]))
        return range.value("type", "") == e.value ? "" : Seen(what, range.value("type", "?"));
    return Seen(what, "no range there");
  }
  if (e.kind == "rule") {
    const std::vector<json> findings = Findings(report);
    const bool found =
        std::any_of(findings.begin(), findings.end(), [&](const json& f) { return f.value("rule", "") == e.subject; });
    if (found == e.present) return "";
    return Seen("rule " + e.subject + (e.present ? " broken" : " kept"), found ? "broken" : "kept");
  }
  if (e.kind == "fault") {
    size_t count = 0;
    std::string first;
    for (const json& f : DriverFaults(report))
      if (e.subject.empty() || f.dump().find(e.subject) != std::string::npos) {
        if (count++ == 0) first = f.dump();
      }
    if ((count > 0) == e.present) return "";
    const std::string what = e.subject.empty() ? "a driver fault" : "a driver fault with \"" + e.subject + "\"";
    return e.present ? Seen(what, "none")
                     : Seen("no " + what, std::to_string(count) + " (" + first.substr(0, 160) + ")");
  }
  return Seen(e.kind, "an expectation of a kind this check does not know");
}

}  // namespace

int BootExitStatus(Platform& platform, const json& report) {
  if (CountDriverFaults(report) > 0) return 1;
  if (platform.ResetByDriver()) return 5;
  return platform.Halted() ? 4 : 0;
}

std::vector<std::string> CheckExpectations(Platform& platform, const json& report, int exitStatus) {
  std::vector<std::string> failed;
  for (const BoardExpectation& e : platform.GetBoard().expectations) {
    const std::string problem = Check(e, platform, report, exitStatus);
    if (!problem.empty()) failed.push_back(e.file + ":" + std::to_string(e.line) + ": " + problem);
  }
  return failed;
}

}  // namespace emu
