#include "platform/report/capture_comparison.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "platform/boards/machine_firmware_files.h"

namespace emu {

using nlohmann::json;

namespace {

bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  return !in.bad();
}

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// {type, count} by type, from a count per type.
json TypeCounts(const std::map<unsigned, unsigned>& counts) {
  json out = json::array();
  for (const auto& [type, count] : counts) out.push_back({{"type", type}, {"count", count}});
  return out;
}

json MachineSmbios(const std::string& directory) {
  std::vector<uint8_t> table;
  if (!ReadBytes(directory + "/smbios/DMI", &table)) return {{"present", false}};
  std::vector<SmbiosStructureSpan> spans;
  std::string problem;
  json j = {{"present", true}};
  if (!SplitSmbiosTable(table, &spans, &problem)) j["problem"] = problem;
  std::map<unsigned, unsigned> counts;
  for (const SmbiosStructureSpan& s : spans) ++counts[s.type];
  j["types"] = TypeCounts(counts);
  return j;
}

json BootSmbios(const Board& board, const json& sections) {
  std::map<unsigned, unsigned> all, drivers;
  const json records = sections.contains("smbios") ? sections["smbios"].value("records", json::array()) : json::array();
  for (const json& r : records) {
    const unsigned type = r.value("type", 0u);
    ++all[type];
    if (std::find(board.drivers.begin(), board.drivers.end(), r.value("agent", "")) != board.drivers.end())
      ++drivers[type];
  }
  return {{"table", TypeCounts(all)}, {"drivers", TypeCounts(drivers)}};
}

// Ranges by their base address, for the two sides to line up.
json SortedByBase(json ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const json& a, const json& b) {
    return std::stoull(a.value("base", "0"), nullptr, 16) < std::stoull(b.value("base", "0"), nullptr, 16);
  });
  return ranges;
}

json MachineMtrrs(const std::string& directory) {
  std::vector<uint8_t> text;
  if (!ReadBytes(directory + "/mtrr.txt", &text)) return {{"present", false}};
  std::vector<ProcMtrrRange> ranges;
  std::string problem;
  json j = {{"present", true}};
  if (!ParseProcMtrr(std::string(text.begin(), text.end()), &ranges, &problem)) j["problem"] = problem;
  json variable = json::array();
  for (const ProcMtrrRange& r : ranges)
    variable.push_back({{"base", Hex(r.base)}, {"end", Hex(r.base + r.length)}, {"type", MtrrTypeShortName(r.type)}});
  j["variable"] = SortedByBase(variable);
  return j;
}

// Processor 0's valid variable MTRRs after the boot, and how many distinct register sets the
// processors hold.
json BootMtrrs(const json& sections) {
  json j = {{"variable", json::array()}, {"states", 0}};
  if (!sections.contains("MTRRs") || !sections["MTRRs"].contains("afterBoot")) return j;
  const json& after = sections["MTRRs"]["afterBoot"];
  const json states = after.value("states", json::array());
  j["states"] = states.size();
  for (const json& s : states) {
    const json processors = s.value("processors", json::array());
    if (std::find(processors.begin(), processors.end(), 0) == processors.end()) continue;
    const json registers = s.value("registers", json::object());
    if (registers.contains("default")) j["default"] = registers["default"].value("type", "");
    for (const json& v : registers.value("variable", json::array())) {
      if (!v.value("valid", false) || !v.contains("range")) continue;
      j["variable"].push_back({{"base", v["range"].value("base", "")},
                               {"end", v["range"].value("end", "")},
                               {"type", v["range"].value("type", "")}});
    }
  }
  j["variable"] = SortedByBase(j["variable"]);
  return j;
}

json PcrsJson(const std::map<std::string, std::map<unsigned, std::string>>& pcrs) {
  json j = json::object();
  for (const auto& [bank, values] : pcrs)
    for (const auto& [pcr, value] : values) j[std::to_string(pcr)][bank] = value;
  return j;
}

json MachineEventLog(const std::string& directory) {
  std::vector<uint8_t> log;
  if (!ReadBytes(directory + "/tpm/binary_bios_measurements", &log)) return {{"present", false}};
  ReplayedEventLog replayed;
  std::string problem;
  json j = {{"present", true}};
  if (!ReplayEventLog(log, &replayed, &problem)) {
    j["problem"] = problem;
    return j;
  }
  j["events"] = replayed.events;
  j["banks"] = replayed.banks;
  j["pcrs"] = PcrsJson(replayed.pcrs);
  return j;
}

json EmulatedTpm(const json& sections) {
  if (!sections.contains("tpm")) return {{"present", false}};
  const json& t = sections["tpm"];
  size_t logged = 0;
  for (const json& e : t.value("events", json::array()))
    if (e.value("logged", false)) ++logged;
  return {{"present", true}, {"events", logged}, {"pcrs", t.value("pcrs", json::object())}};
}

}  // namespace

json CaptureComparisonJson(const Board& board, const json& sections) {
  const std::string& dir = board.captureDirectory;
  std::error_code ec;
  json phatMachine = std::filesystem::is_regular_file(dir + "/acpi/PHAT", ec);
  const bool phatDrivers = sections.contains("phat") && sections["phat"].contains("phat");
  const bool fpdtMachine = std::filesystem::is_regular_file(dir + "/acpi/FPDT", ec);
  return {{"directory", dir},
          {"smbios", {{"machine", MachineSmbios(dir)}, {"boot", BootSmbios(board, sections)}}},
          {"phat", {{"machine", phatMachine}, {"drivers", phatDrivers}, {"machine_fpdt", fpdtMachine}}},
          {"mtrrs", {{"machine", MachineMtrrs(dir)}, {"processors", BootMtrrs(sections)}}},
          {"tpm", {{"machine", MachineEventLog(dir)}, {"emulated", EmulatedTpm(sections)}}}};
}

namespace {

std::string TypesText(const json& types) {
  std::string s;
  for (const json& t : types) {
    s += (s.empty() ? "" : " ") + std::to_string(t.value("type", 0u));
    if (t.value("count", 0u) > 1) s += "x" + std::to_string(t.value("count", 0u));
  }
  return s.empty() ? "none" : s;
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text += std::string(width - text.size(), ' ');
  return text;
}

std::string RangeText(const json& r) {
  return r.value("base", "") + ".." + r.value("end", "") + " " + r.value("type", "");
}

}  // namespace

std::string CaptureComparisonText(const json& c) {
  std::ostringstream out;
  out << "== Capture: the machine's firmware beside this boot (" << c.value("directory", "") << ")\n";
  const json& smbios = c["smbios"];
  const json& machine = smbios["machine"];
  out << "  SMBIOS record types (type, xN for N records)\n"
      << "    machine:              "
      << (machine.value("present", false) ? TypesText(machine.value("types", json::array())) : "not captured")
      << (machine.contains("problem") ? " (" + machine["problem"].get<std::string>() + ")" : "") << "\n"
      << "    table after the boot: " << TypesText(smbios["boot"]["table"]) << "\n"
      << "    added by the drivers: " << TypesText(smbios["boot"]["drivers"]) << "\n";
  out << "  PHAT: machine " << (c["phat"].value("machine", false) ? "present" : "none") << ", drivers "
      << (c["phat"].value("drivers", false) ? "installed" : "none")
      << "; FPDT on the machine: " << (c["phat"].value("machine_fpdt", false) ? "present" : "none") << "\n";
  const json& mm = c["mtrrs"]["machine"];
  const json& mp = c["mtrrs"]["processors"];
  out << "  Variable MTRRs: machine (/proc/mtrr) | processor 0 after the boot (" << mp.value("states", 0u)
      << " distinct register sets" << (mp.contains("default") ? ", default " + mp["default"].get<std::string>() : "")
      << ")\n";
  const json mv = mm.value("variable", json::array()), pv = mp.value("variable", json::array());
  // Side by side only where both sides exist.
  if (!mm.value("present", false))
    out << "    machine: not captured; processor 0 holds " << pv.size() << " valid variable MTRRs\n";
  for (size_t i = 0; mm.value("present", false) && i < std::max(mv.size(), pv.size()); ++i)
    out << "    " << Padded(i < mv.size() ? RangeText(mv[i]) : "", 40) << "| "
        << (i < pv.size() ? RangeText(pv[i]) : "") << "\n";
  const json& tm = c["tpm"]["machine"];
  const json& te = c["tpm"]["emulated"];
  out << "  TPM event log: machine ";
  if (!tm.value("present", false))
    out << "not captured";
  else if (tm.contains("problem"))
    out << "malformed (" << tm["problem"].get<std::string>() << ")";
  else
    out << tm.value("events", 0u) << " events";
  out << "; emulated TPM " << te.value("events", 0u) << " events logged\n";
  const json machinePcrs = tm.value("pcrs", json::object()), emulatedPcrs = te.value("pcrs", json::object());
  // The PCRs side by side only when the machine's log gave some.
  std::set<std::string> pcrs;
  if (!machinePcrs.empty())
    for (const json* side : {&machinePcrs, &emulatedPcrs})
      for (const auto& entry : side->items()) pcrs.insert(entry.key());
  std::vector<std::string> ordered(pcrs.begin(), pcrs.end());
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  if (!ordered.empty()) out << "  PCRs: the machine's log replayed | the emulated TPM\n";
  for (const std::string& pcr : ordered) {
    const json m = machinePcrs.value(pcr, json::object()), e = emulatedPcrs.value(pcr, json::object());
    std::set<std::string> banks;
    for (const json* side : {&m, &e})
      for (const auto& entry : side->items()) banks.insert(entry.key());
    for (const std::string& bank : banks) {
      const std::string mv = m.contains(bank) ? m[bank].get<std::string>() : "-";
      const std::string ev = e.contains(bank) ? e[bank].get<std::string>() : "-";
      out << "    PCR " << Padded(pcr, 2) << " " << Padded(bank, 6) << " machine  " << mv << "\n"
          << "           " << Padded("", 6) << " emulated " << ev << (mv == ev ? "  (equal)" : "") << "\n";
    }
  }
  return out.str();
}

}  // namespace emu
