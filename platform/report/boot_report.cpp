#include "platform/report/boot_report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/memory_space_map.h"
#include "platform/core/status_code_router.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/boot/log_kinds.h"
#include "platform/report/blame_table.h"
#include "platform/report/capture_comparison.h"
#include "platform/report/loader_report.h"
#include "platform/report/rule_findings.h"
#include "platform/text/guid_names.h"
#include "platform/services/pcd_database.h"
#include "support/uefi/runtime_services.h"

namespace emu {

using nlohmann::json;

namespace {

// n and the noun, singular for one: "1 driver", "3 drivers".
std::string Count(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "A, B and C".
std::string JoinedNames(const json& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i].get<std::string>();
  return out;
}

// Divides as a double and rounds to whole microseconds: 1500000 ns gives "0.001500 s". Even the
// largest uint64_t needs only about 20 characters, so the buffer is wide enough.
std::string Seconds(uint64_t ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6f s", ns / 1e9);
  return b;
}

// A run of code in the phase: who, what for, its virtual times, and where it stands in the
// phase's lists (outputs, faults, stray accesses): [from, to) are the entries written while it ran,
// nested runs included.
json RunJson(const RunRecord& r, const PhaseRecord& phase) {
  const LogMarks& p = phase.begin;
  auto span = [](size_t begin, size_t end, size_t origin) {
    return json::array({begin - std::min(begin, origin), end - std::min(end, origin)});
  };
  std::string trigger = r.run.trigger;
  if (trigger == "group" || trigger == "protocol") {
    const std::string name = GuidName(r.run.triggerGuid);
    trigger = trigger == "group" ? (name.empty() ? GuidText(r.run.triggerGuid) + " group" : name)
                                 : "protocol " + (name.empty() ? GuidText(r.run.triggerGuid) : name);
  }
  json j = {{"agent", r.run.agent},
            {"kind", RunKindName(r.run.kind)},
            {"trigger", trigger},
            {"tpl", static_cast<UINTN>(r.run.tpl)},
            {"depth", r.depth},
            {"start_ns", r.begin.timeNs},
            {"end_ns", r.end.timeNs},
            {"outputs", span(r.begin[LogKind::kOutputs], r.end[LogKind::kOutputs], p[LogKind::kOutputs])},
            {"faults", span(r.begin[LogKind::kFaults], r.end[LogKind::kFaults], p[LogKind::kFaults])},
            {"stray_accesses", span(r.begin[LogKind::kUnmapped], r.end[LogKind::kUnmapped], p[LogKind::kUnmapped])}};
  if (r.halted) j["halted"] = true;
  if (r.repeats > 1) j["repeats"] = r.repeats;
  return j;
}

json PhaseJson(Platform& platform, const PhaseRecord& record, size_t index) {
  const LogMarks& b = record.begin;
  const LogMarks& e = record.end;
  json phase;
  phase["phase"] = PhaseName(record.phase);
  phase["start_ns"] = b.timeNs;
  phase["end_ns"] = e.timeNs;

  for (const LogKindEntry& kind : kLogKinds) {
    json entries = json::array();
    const size_t logged = kind.size(platform);
    for (size_t i = b[kind.kind]; i < e[kind.kind] && i < logged; ++i) entries.push_back(kind.toJson(platform, i));
    phase[kind.name] = entries;
  }
  for (const char* list : {"faults", "rule_notes"})
    for (auto& finding : phase[list]) finding["phase"] = PhaseName(record.phase);

  json runs = json::array();
  for (const RunRecord& r : platform.Runs())
    if (r.phase == index) runs.push_back(RunJson(r, record));
  phase["runs"] = runs;
  return phase;
}

}  // namespace

std::string DriversFromText(const json& from) {
  const std::string directory = from.value("directory", "");
  return from.value("kind", "") == "images"
             ? "drivers: the PE32+ images (.efi) of " + directory + ", in the CPU emulator"
             : "drivers: the host modules (.so) of " + directory;
}

std::string WarningText(const json& warning) {
  BoardFileNote note{warning.value("file", ""), warning.value("line", 0), warning.value("key", ""),
                     warning.value("message", "")};
  return note.Text();
}

json BuildBootReport(Platform& platform) {
  json report;
  report["board"] = platform.GetBoard().name;
  report["board_description"] = platform.GetBoard().description;
  report["boot"] = platform.BootNumber();
  // What ran as the drivers: the host-built modules, or the shipped images in the CPU emulator.
  report["drivers_from"] = {{"kind", platform.Kind() == DriverKind::kImages ? "images" : "modules"},
                            {"directory", platform.DriverDirectory()}};
  json warnings = json::array();
  for (const BoardFileNote& w : platform.GetBoard().warnings)
    warnings.push_back({{"file", w.file}, {"line", w.line}, {"key", w.key}, {"message", w.message}});
  report["warnings"] = warnings;
  json drivers = json::array();
  for (const DriverRun& d : platform.Drivers()) {
    json j{{"name", d.name}, {"loaded", d.loaded}};
    if (!d.loaded)
      j["load_error"] = d.loadError;
    else
      j["status"] = StatusText(d.status), j["status_value"] = d.status, j["unloaded"] = d.unloaded;
    drivers.push_back(j);
  }
  report["drivers"] = drivers;
  json phases = json::array();
  for (size_t i = 0; i < platform.Phases().size(); ++i) phases.push_back(PhaseJson(platform, platform.Phases()[i], i));
  report["phases"] = phases;
  if (platform.ResetByDriver())
    report["reset"] = {{"phase", PhaseName(platform.HaltPhase())},
                       {"agent", platform.HaltAgent()},
                       {"type", platform.ResetType() == EfiResetShutdown ? "shutdown"
                                : platform.ResetType() == EfiResetWarm   ? "warm reset"
                                : platform.ResetType() == EfiResetCold   ? "cold reset"
                                                                         : "platform-specific reset"},
                       {"time_ns", platform.GetMachine().NowNs()}};
  if (platform.Halted()) {
    report["halt"] = {{"phase", PhaseName(platform.HaltPhase())},
                      {"agent", platform.HaltAgent()},
                      {"processor", platform.HaltProcessor()},
                      {"time_ns", platform.GetMachine().NowNs()}};
    if (!platform.MissingArchitecturalProtocols().empty())
      report["halt"]["missing_architectural_protocols"] = platform.MissingArchitecturalProtocols();
  }
  if (platform.Halted() && !platform.HaltReason().empty()) report["halt"]["reason"] = platform.HaltReason();
  report["exit_boot_services"] = ExitBootServicesAttemptsJson(platform.GetCore());
  if (json v = VirtualAddressChangeJson(platform.GetCore()); !v.is_null()) report["virtual_address_change"] = v;
  json leaks = json::array();
  for (const Leak& l : platform.LeaksAtExitBootServices())
    leaks.push_back({{"owner", l.owner}, {"address", Hex(l.address)}, {"size", l.size}, {"memory_type", l.memoryType}});
  report["leaks"] = leaks;
  // Only the drivers' own allocations count; the emulated components own theirs.
  json live = json::object();
  size_t liveTotal = 0;
  for (const std::string& name : platform.GetBoard().drivers) live[name] = 0;
  for (const Allocation& a : platform.GetCore().LiveAllocations())
    if (live.contains(a.owner)) {
      live[a.owner] = live[a.owner].get<size_t>() + 1;
      ++liveTotal;
    }
  report["live_driver_allocations"] = liveTotal;
  report["live_driver_allocations_by_driver"] = live;
  json vars = json::array();
  for (const Variable& v : platform.GetCore().Variables().All())
    vars.push_back({{"name", Utf16ToText(v.name)},
                    {"guid", GuidText(v.guid)},
                    {"attributes", v.attributes},
                    {"size", v.data.size()}});
  report["variables"] = vars;
  json sections = json::object();
  for (const ReportContributor& c : platform.GetBoard().reports)
    if (c.build) sections[c.name] = c.build(platform);
  report["sections"] = sections;
  report["blame"] = BuildBlame(platform);
  report["rules_broken"] = RulesBroken(report, platform.GetBoard());
  // A board taken from a machine: what the machine's firmware left beside what this boot made.
  if (!platform.GetBoard().captureDirectory.empty())
    report["capture"] = CaptureComparisonJson(platform.GetBoard(), sections);
  return report;
}

std::string RenderBootReport(const json& report, const Board& board) {
  std::string text = RenderBootReport(report);
  std::string sections;
  for (const ReportContributor& c : board.reports)
    if (c.render && report.contains("sections") && report["sections"].contains(c.name))
      sections += "\n" + c.render(report["sections"][c.name]);
  if (report.contains("capture")) sections += "\n" + CaptureComparisonText(report["capture"]);
  if (sections.empty()) return text;
  // Sections go between the phases and the closing summary line.
  const size_t summary = text.rfind('\n', text.size() - 2);
  return summary == std::string::npos
             ? text + sections
             : text.substr(0, summary + 1) + sections.substr(1) + "\n" + text.substr(summary + 1);
}

size_t CountDriverFaults(const json& report) {
  size_t n = report["leaks"].size();
  for (const auto& d : report["drivers"])
    if (!d["loaded"].get<bool>()) ++n;
  for (const auto& p : report["phases"]) {
    n += CountFailingFindings(p["faults"]);
    n += p["stray_accesses"].size() + p.value("unimplemented_accesses", json::array()).size();
  }
  // A procedure that used boot services on an application processor (the core is not MP-safe),
  // and a WRMSR or RDMSR a processor refused with #GP.
  if (report.contains("sections") && report["sections"].contains("MTRRs")) {
    n += CountFailingFindings(
        report["sections"]["MTRRs"].value("mpServices", json::object()).value("faults", json::array()));
    n += report["sections"]["MTRRs"].value("processorFaults", json::array()).size();
  }
  return n;
}

std::string RenderBootReport(const json& report) {
  std::ostringstream out;
  out << "Board \"" << report["board"].get<std::string>() << "\": " << report["board_description"].get<std::string>()
      << " (boot " << report["boot"] << ")\n";
  if (report.contains("drivers_from")) out << DriversFromText(report["drivers_from"]) << "\n";
  for (const auto& w : report.value("warnings", json::array())) out << "warning: " << WarningText(w) << "\n";
  size_t d = 0;
  for (const auto& phase : report["phases"]) {
    out << "\n== " << phase["phase"].get<std::string>() << "  [" << Seconds(phase["start_ns"]) << " .. "
        << Seconds(phase["end_ns"]) << "]\n";
    if (phase["phase"] == PhaseName(Phase::DriverEntry))
      for (; d < report["drivers"].size(); ++d) {
        const auto& drv = report["drivers"][d];
        if (drv["loaded"].get<bool>())
          out << "  entered " << drv["name"].get<std::string>() << " -> " << drv["status"].get<std::string>()
              << (drv.value("unloaded", false) ? " (the core unloaded the image)" : "") << "\n";
        else
          out << "  could not load " << drv["name"].get<std::string>() << ": " << drv["load_error"].get<std::string>()
              << "\n";
      }
    for (const LogKindEntry& kind : kLogKinds)
      for (const auto& entry : phase.value(kind.name, json::array())) kind.toText(out, entry);
  }
  out << "\n";
  if (report.contains("reset"))
    out << "BOOT ENDED in " << report["reset"]["phase"].get<std::string>() << ": "
        << (report["reset"]["type"] == "shutdown" ? "powered off" : report["reset"]["type"].get<std::string>())
        << " by " << report["reset"]["agent"].get<std::string>() << " (ResetSystem); the later phases did not run\n";
  out << ExitBootServicesAttemptsText(report);
  out << VirtualAddressChangeText(report);
  if (report.contains("halt") && report["halt"].contains("missing_architectural_protocols"))
    out << "BOOT HALTED in " << report["halt"]["phase"].get<std::string>() << ": the "
        << report["halt"]["agent"].get<std::string>() << " entered every driver and does not start the boot manager "
        << "without the architectural protocols " << JoinedNames(report["halt"]["missing_architectural_protocols"])
        << "; the later phases did not run\n";
  else if (report.contains("halt") && report["halt"].contains("reason"))
    out << "BOOT HALTED in " << report["halt"]["phase"].get<std::string>() << ": the "
        << report["halt"]["agent"].get<std::string>() << " stopped: " << report["halt"]["reason"].get<std::string>()
        << "; the later phases did not run\n";
  else if (report.contains("halt"))
    out << "BOOT HALTED in " << report["halt"]["phase"].get<std::string>() << ": "
        << report["halt"]["agent"].get<std::string>()
        << (report["halt"].value("processor", 0) == 0
                ? std::string(" stopped the processor")
                : " stopped processor " + std::to_string(report["halt"]["processor"].get<size_t>()) +
                      " (an AP) and the boot waits for it")
        << " (it spins with nothing else to do); the later phases did not run\n";
  if (report.contains("rules_broken")) out << "\n" << RulesBrokenText(report["rules_broken"]);
  for (const auto& l : report["leaks"])
    out << "FAULT: leak: " << l["owner"].get<std::string>() << " lost " << l["size"] << " bytes at "
        << l["address"].get<std::string>() << "\n";
  const size_t faults = CountDriverFaults(report);
  out << Count(report["drivers"].size(), "driver", "drivers") << ", "
      << Count(report["phases"].size(), "phase", "phases") << ", "
      << Count(report["variables"].size(), "variable", "variables") << " in the store, "
      << Count(report["live_driver_allocations"].get<size_t>(), "driver allocation", "driver allocations")
      << " live at the end";
  if (report.contains("live_driver_allocations_by_driver")) {
    std::string byDriver;
    for (const auto& [name, n] : report["live_driver_allocations_by_driver"].items())
      byDriver += (byDriver.empty() ? "" : ", ") + name + " " + std::to_string(n.get<size_t>());
    if (!byDriver.empty()) out << " (" << byDriver << ")";
  }
  // A boot a driver ended early is no clean boot, faults or none.
  std::string ending;
  if (report.contains("reset"))
    ending = (report["reset"]["type"] == "shutdown" ? std::string("powered off")
                                                    : report["reset"]["type"].get<std::string>()) +
             " in " + report["reset"]["phase"].get<std::string>() + " by " +
             report["reset"]["agent"].get<std::string>();
  else if (report.contains("halt"))
    ending =
        "halted in " + report["halt"]["phase"].get<std::string>() + " by " + report["halt"]["agent"].get<std::string>();
  out << "; "
      << (faults           ? Count(faults, "driver fault", "driver faults")
          : ending.empty() ? "no driver faults"
                           : "")
      << (faults && !ending.empty() ? "; " : "") << ending << RuleFindingsSummary(report) << "\n";
  return out.str();
}

}  // namespace emu
