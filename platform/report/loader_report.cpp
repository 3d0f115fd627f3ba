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

}  // namespace emu
