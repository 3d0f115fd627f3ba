#include "platform/report/boot_report.h"

#include <cstdio>
#include <sstream>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/memory_space_map.h"
#include "platform/core/status_code_router.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/report/guid_names.h"
#include "platform/services/pcd_database.h"
#include "support/uefi/runtime_services.h"

namespace emu {

using nlohmann::json;

std::string MemoryAttributeText(uint64_t a) {
  static const std::pair<uint64_t, const char*> names[] = {
      {EFI_MEMORY_UC, "UC"}, {EFI_MEMORY_WC, "WC"}, {EFI_MEMORY_WT, "WT"}, {EFI_MEMORY_WB, "WB"},
      {EFI_MEMORY_UCE, "UCE"}, {EFI_MEMORY_WP, "WP"}, {EFI_MEMORY_RP, "RP"}, {EFI_MEMORY_XP, "XP"},
      {EFI_MEMORY_RO, "RO"}, {EFI_MEMORY_RUNTIME, "RUNTIME"}};
  std::string out;
  for (const auto& [bit, name] : names)
    if (a & bit) out += (out.empty() ? "" : "|") + std::string(name);
  return out.empty() ? "0" : out;
}

namespace {

std::string AttributeText(uint32_t a) {
  static const std::pair<uint32_t, const char*> names[] = {
      {EFI_VARIABLE_NON_VOLATILE, "NV"},
      {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
      {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
      {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
      {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
      {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
      {EFI_VARIABLE_APPEND_WRITE, "AP"}};
  std::string out;
  for (const auto& [bit, name] : names)
    if (a & bit) out += (out.empty() ? "" : "|") + std::string(name);
  return out.empty() ? "0" : out;
}


std::string Seconds(uint64_t ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6f s", ns / 1e9);
  return b;
}

json PhaseJson(Platform& platform, const PhaseRecord& record) {
  Machine& machine = platform.GetMachine();
  Core& core = platform.GetCore();
  const LogMarks& b = record.begin;
  const LogMarks& e = record.end;
  json phase;
  phase["phase"] = PhaseName(record.phase);
  phase["start_ns"] = b.timeNs;
  phase["end_ns"] = e.timeNs;

  json outputs = json::array();
  for (size_t i = b.outputs; i < e.outputs && i < machine.Outputs().size(); ++i) {
    const MachineOutput& o = machine.Outputs()[i];
    json j;
    j["time_ns"] = o.timeNs;
    if (o.kind == OutputKind::kPostCode) {
      j["kind"] = "post-code";
      j["code"] = o.postCode;
      j["width"] = o.postWidth;
    } else {
      j["kind"] = "trace";
      j["text"] = o.message.text;
      j["header"] = o.message.header;
      if (o.message.hasGuid) j["origin"] = GuidText(o.message.guid);
      if (o.message.malformed) j["malformed"] = o.message.problem;
    }
    outputs.push_back(j);
  }
  phase["outputs"] = outputs;

  json vars = json::array();
  const auto& writes = core.Variables().Writes();
  for (size_t i = b.variableWrites; i < e.variableWrites && i < writes.size(); ++i) {
    const VariableWrite& w = writes[i];
    vars.push_back({{"agent", w.agent},
                    {"name", Utf16ToText(w.name)},
                    {"guid", GuidText(w.guid)},
                    {"guid_name", GuidName(w.guid)},
                    {"attributes", w.attributes},
                    {"size", w.data.size()},
                    {"data", HexBytes(w.data.data(), w.data.size(), 64)},
                    {"status", StatusText(w.status)}});
  }
  phase["variable_writes"] = vars;

  json protocols = json::array();
  const auto& pe = core.ProtocolEvents();
  for (size_t i = b.protocolEvents; i < e.protocolEvents && i < pe.size(); ++i)
    protocols.push_back({{"agent", pe[i].agent},
                         {"action", pe[i].action},
                         {"protocol", GuidText(pe[i].protocol)},
                         {"protocol_name", GuidName(pe[i].protocol)},
                         {"handle", Hex(reinterpret_cast<uint64_t>(pe[i].handle))}});
  phase["protocols"] = protocols;

  json tables = json::array();
  const auto& te = core.TableEvents();
  for (size_t i = b.tableEvents; i < e.tableEvents && i < te.size(); ++i)
    tables.push_back({{"agent", te[i].agent},
                      {"guid", GuidText(te[i].guid)},
                      {"guid_name", GuidName(te[i].guid)},
                      {"removed", te[i].table == nullptr},
                      {"address", Hex(reinterpret_cast<uint64_t>(te[i].table))}});
  phase["configuration_tables"] = tables;

  json attrs = json::array();
  const auto& ac = core.MemorySpace().Changes();
  for (size_t i = b.attributeChanges; i < e.attributeChanges && i < ac.size(); ++i)
    attrs.push_back({{"agent", ac[i].agent},
                     {"base", Hex(ac[i].base)},
                     {"length", Hex(ac[i].length)},
                     {"attributes", MemoryAttributeText(ac[i].attributes)},
                     {"status", StatusText(ac[i].status)}});
  phase["memory_attributes"] = attrs;

  json pcds = json::array();
  const auto& pw = platform.Pcd().Writes();
  for (size_t i = b.pcdWrites; i < e.pcdWrites && i < pw.size(); ++i)
    pcds.push_back({{"agent", pw[i].agent},
                    {"token", pw[i].token},
                    {"value", pw[i].value},
                    {"status", StatusText(pw[i].status)}});
  phase["pcd_writes"] = pcds;

  json codes = json::array();
  const auto& sc = core.StatusCodes().Reported();
  for (size_t i = b.statusCodes; i < e.statusCodes && i < sc.size(); ++i)
    codes.push_back({{"agent", sc[i].agent}, {"type", Hex(sc[i].type, 8)}, {"value", Hex(sc[i].value, 8)},
                     {"instance", sc[i].instance}});
  phase["status_codes"] = codes;

  json faults = json::array();
  const auto& f = core.Faults();
  for (size_t i = b.faults; i < e.faults && i < f.size(); ++i)
    faults.push_back({{"agent", f[i].agent}, {"service", f[i].service}, {"detail", f[i].detail}});
  phase["faults"] = faults;

  json stray = json::array();
  const auto& ua = machine.UnmappedAccesses();
  for (size_t i = b.unmapped; i < e.unmapped && i < ua.size(); ++i)
    stray.push_back({{"space", ua[i].space == BusSpace::kIo ? "io" : "mmio"},
                     {"address", Hex(ua[i].address)},
                     {"width", ua[i].width},
                     {"write", ua[i].write},
                     {"value", Hex(ua[i].value)}});
  phase["stray_accesses"] = stray;
  return phase;
}

}  // namespace

json BuildBootReport(Platform& platform) {
  json report;
  report["board"] = platform.GetBoard().name;
  report["board_description"] = platform.GetBoard().description;
  report["boot"] = platform.BootNumber();
  json drivers = json::array();
  for (const DriverRun& d : platform.Drivers()) {
    json j{{"name", d.name}, {"loaded", d.loaded}};
    if (!d.loaded) j["load_error"] = d.loadError;
    else j["status"] = StatusText(d.status), j["status_value"] = d.status, j["unloaded"] = d.unloaded;
    drivers.push_back(j);
  }
  report["drivers"] = drivers;
  json phases = json::array();
  for (const PhaseRecord& r : platform.Phases()) phases.push_back(PhaseJson(platform, r));
  report["phases"] = phases;
  if (platform.ResetByDriver())
    report["reset"] = {{"phase", PhaseName(platform.HaltPhase())}, {"agent", platform.HaltAgent()},
                       {"type", platform.ResetType() == EfiResetShutdown ? "shutdown"
                                : platform.ResetType() == EfiResetWarm   ? "warm reset"
                                : platform.ResetType() == EfiResetCold   ? "cold reset"
                                                                         : "platform-specific reset"},
                       {"time_ns", platform.GetMachine().NowNs()}};
  if (platform.Halted())
    report["halt"] = {{"phase", PhaseName(platform.HaltPhase())}, {"agent", platform.HaltAgent()},
                      {"time_ns", platform.GetMachine().NowNs()}};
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
    vars.push_back({{"name", Utf16ToText(v.name)}, {"guid", GuidText(v.guid)}, {"attributes", v.attributes},
                    {"size", v.data.size()}});
  report["variables"] = vars;
  json sections = json::object();
  for (const ReportContributor& c : platform.GetBoard().reports)
    if (c.build) sections[c.name] = c.build(platform);
  report["sections"] = sections;
  return report;
}

std::string RenderBootReport(const json& report, const Board& board) {
  std::string text = RenderBootReport(report);
  std::string sections;
  for (const ReportContributor& c : board.reports)
    if (c.render && report.contains("sections") && report["sections"].contains(c.name))
      sections += "\n" + c.render(report["sections"][c.name]);
  if (sections.empty()) return text;
  // Sections go between the phases and the closing summary line.
  const size_t summary = text.rfind('\n', text.size() - 2);
  return summary == std::string::npos ? text + sections : text.substr(0, summary + 1) + sections.substr(1) + "\n" +
                                                             text.substr(summary + 1);
}

size_t CountDriverFaults(const json& report) {
  size_t n = report["leaks"].size();
  for (const auto& d : report["drivers"])
    if (!d["loaded"].get<bool>()) ++n;
  for (const auto& p : report["phases"]) n += p["faults"].size() + p["stray_accesses"].size();
  return n;
}

std::string RenderBootReport(const json& report) {
  std::ostringstream out;
  out << "Board \"" << report["board"].get<std::string>() << "\": "
      << report["board_description"].get<std::string>() << " (boot " << report["boot"] << ")\n";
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
    for (const auto& o : phase["outputs"]) {
      if (o["kind"] == "post-code") {
        out << "  POST " << Hex(o["code"].get<uint32_t>(), 4) << "\n";
      } else {
        std::string text = o["text"].get<std::string>();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        out << "       trace: \"" << text << "\"" << (o.contains("malformed") ? "  (malformed message)" : "") << "\n";
      }
    }
    for (const auto& v : phase["variable_writes"]) {
      const bool deleted = v["size"].get<size_t>() == 0;
      out << "  variable " << (deleted ? "deleted" : "written") << " by " << v["agent"].get<std::string>() << ": \""
          << v["name"].get<std::string>() << "\" " << v["guid"].get<std::string>();
      if (!deleted) out << " " << AttributeText(v["attributes"]) << ", " << v["size"] << " bytes";
      out << " -> " << v["status"].get<std::string>() << "\n";
      if (v["size"].get<size_t>()) out << "      " << v["data"].get<std::string>() << "\n";
    }
    for (const auto& p : phase["protocols"]) {
      if (p["agent"] == "platform") continue;
      out << "  protocol " << p["action"].get<std::string>() << " by " << p["agent"].get<std::string>() << ": "
          << (p["protocol_name"].get<std::string>().empty() ? "" : p["protocol_name"].get<std::string>() + " ")
          << p["protocol"].get<std::string>() << " on handle " << p["handle"].get<std::string>() << "\n";
    }
    for (const auto& t : phase["configuration_tables"]) {
      if (t["agent"] == "platform") continue;
      out << "  configuration table " << (t["removed"].get<bool>() ? "removed" : "installed") << " by "
          << t["agent"].get<std::string>() << ": "
          << (t["guid_name"].get<std::string>().empty() ? "" : t["guid_name"].get<std::string>() + " ")
          << t["guid"].get<std::string>() << " at " << t["address"].get<std::string>() << "\n";
    }
    for (const auto& a : phase["memory_attributes"]) {
      if (a["agent"] == "platform") continue;
      out << "  memory attributes set by " << a["agent"].get<std::string>() << ": " << a["base"].get<std::string>()
          << " +" << a["length"].get<std::string>() << " -> " << a["attributes"].get<std::string>() << " ("
          << a["status"].get<std::string>() << ")\n";
    }
    for (const auto& p : phase["pcd_writes"])
      out << "  PCD " << p["token"] << " set to " << p["value"] << " by " << p["agent"].get<std::string>() << " ("
          << p["status"].get<std::string>() << ")\n";
    for (const auto& c : phase["status_codes"])
      out << "  status code reported by " << c["agent"].get<std::string>() << ": type " << c["type"].get<std::string>()
          << " value " << c["value"].get<std::string>() << "\n";
    for (const auto& f : phase["faults"])
      out << "  FAULT: " << f["agent"].get<std::string>() << " called " << f["service"].get<std::string>() << ": "
          << f["detail"].get<std::string>() << "\n";
    for (const auto& s : phase["stray_accesses"])
      out << "  FAULT: stray " << s["space"].get<std::string>() << (s["write"].get<bool>() ? " write " : " read ")
          << "at " << s["address"].get<std::string>() << " (" << s["width"] << " bytes)\n";
  }
  out << "\n";
  if (report.contains("reset"))
    out << "BOOT ENDED in " << report["reset"]["phase"].get<std::string>() << ": "
        << (report["reset"]["type"] == "shutdown" ? "powered off" : report["reset"]["type"].get<std::string>())
        << " by " << report["reset"]["agent"].get<std::string>()
        << " (ResetSystem); the later phases did not run\n";
  if (report.contains("halt"))
    out << "BOOT HALTED in " << report["halt"]["phase"].get<std::string>() << ": "
        << report["halt"]["agent"].get<std::string>()
        << " stopped the processor (it spins with nothing else to do); the later phases did not run\n";
  for (const auto& l : report["leaks"])
    out << "FAULT: leak: " << l["owner"].get<std::string>() << " lost " << l["size"] << " bytes at "
        << l["address"].get<std::string>() << "\n";
  const size_t faults = CountDriverFaults(report);
  out << report["drivers"].size() << " drivers, " << report["phases"].size() << " phases, "
      << report["variables"].size() << " variables in the store, " << report["live_driver_allocations"]
      << " driver allocations live at the end";
  if (report.contains("live_driver_allocations_by_driver")) {
    std::string byDriver;
    for (const auto& [name, n] : report["live_driver_allocations_by_driver"].items())
      byDriver += (byDriver.empty() ? "" : ", ") + name + " " + std::to_string(n.get<size_t>());
    if (!byDriver.empty()) out << " (" << byDriver << ")";
  }
  out << "; " << (faults ? std::to_string(faults) + " driver faults" : "no driver faults") << "\n";
  return out.str();
}

}  // namespace emu
