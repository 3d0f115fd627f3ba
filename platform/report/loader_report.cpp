#include "platform/report/loader_report.h"

#include "platform/core/core.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"

namespace emu {

using nlohmann::json;

json ExitBootServicesAttemptsJson(const Core& core) {
  json attempts = json::array();
  for (const ExitBootServicesAttempt& a : core.ExitBootServicesAttempts()) {
    json changes = json::array();
    for (const MapChange& c : a.changes)
      changes.push_back({{"agent", c.agent}, {"service", c.service}, {"address", Hex(c.address)}, {"size", c.size}});
    attempts.push_back({{"map_key", a.mapKey}, {"status", StatusText(a.status)}, {"changes", changes}});
  }
  return attempts;
}

std::string ExitBootServicesAttemptsText(const json& report) {
  std::string text;
  size_t n = 0;
  for (const auto& a : report.value("exit_boot_services", json::array())) {
    text += "OS loader: ExitBootServices attempt " + std::to_string(++n) + " with map key " +
            std::to_string(a["map_key"].get<UINTN>()) + ": " + a["status"].get<std::string>();
    if (!a["changes"].empty()) {
      std::string who;
      for (const auto& c : a["changes"])
        who += (who.empty() ? "" : ", ") + c["agent"].get<std::string>() + " " + c["service"].get<std::string>() +
               " at " + c["address"].get<std::string>() + " (" + std::to_string(c["size"].get<uint64_t>()) + " bytes)";
      text += " (the map changed after GetMemoryMap: " + who + ")";
    }
    text += "\n";
  }
  return text;
}

json VirtualAddressChangeJson(const Core& core) {
  const VirtualAddressChangeRecord& r = core.VirtualAddressChangeResult();
  if (!r.made) return nullptr;
  json conversions = json::array();
  for (const ConvertPointerCall& c : r.conversions)
    conversions.push_back(
        {{"agent", c.agent}, {"from", Hex(c.from)}, {"to", Hex(c.to)}, {"status", StatusText(c.status)}});
  json calls = json::array();
  for (const RuntimeServiceCall& c : r.runtimeCalls)
    calls.push_back({{"service", c.service}, {"status", c.faulted ? "faulted" : StatusText(c.status)}});
  json j = {{"offset", Hex(r.settings.offset)},
            {"boot_services_reclaim", BootServicesReclaimName(r.settings.reclaim)},
            {"status", StatusText(r.status)},
            {"moved_ranges", r.movedRanges},
            {"moved_bytes", r.movedBytes},
            {"conversions", conversions},
            {"runtime_calls", calls}};
  if (!r.stopReason.empty()) j["stop"] = r.stopReason;
  return j;
}

std::string VirtualAddressChangeText(const json& report) {
  const json& v = report.value("virtual_address_change", json());
  if (!v.is_object()) return "";
  std::string text = "OS loader: SetVirtualAddressMap at offset " + v["offset"].get<std::string>() + ": " +
                     v["status"].get<std::string>() + "; " + std::to_string(v["moved_ranges"].get<size_t>()) +
                     " runtime ranges (" + std::to_string(v["moved_bytes"].get<uint64_t>()) +
                     " bytes) moved; boot-services memory reclaimed " + v["boot_services_reclaim"].get<std::string>() +
                     "\n";
  for (const auto& c : v["conversions"])
    text += "  ConvertPointer by " + c["agent"].get<std::string>() + ": " + c["from"].get<std::string>() + " -> " +
            c["to"].get<std::string>() + " (" + c["status"].get<std::string>() + ")\n";
  std::string calls;
  for (const auto& c : v["runtime_calls"])
    calls += (calls.empty() ? "" : ", ") + c["service"].get<std::string>() + " " + c["status"].get<std::string>();
  text += "  runtime services through the new addresses: " + (calls.empty() ? std::string("none") : calls) + "\n";
  return text;
}

}  // namespace emu
