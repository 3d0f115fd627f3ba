#include "platform/boards/boot_manager_section.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/pe_runtime/image_loader.h"
#include "platform/services/text_output.h"
#include "platform/text/device_path_display.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"

namespace emu {

using nlohmann::json;

namespace {

std::string OptionNumber(int number) { return number < 0 ? "" : Hex(static_cast<uint64_t>(number), 4).substr(2); }

// What the image wrote on the console while it ran.
std::string ConsoleText(const BootOptionRun& r) {
  if (r.console == nullptr) return "";
  const std::u16string& all = r.console->Written();
  const size_t from = std::min(r.consoleFrom, all.size()), to = std::min(r.consoleTo, all.size());
  std::string text;
  for (size_t i = from; i < to; ++i) {
    const char16_t c = all[i];
    if (c == u'\r') continue;
    text.push_back(c == u'\n' || (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?');
  }
  return text;
}

json Build(const BootManagerLog& log, Platform& platform) {
  json options = json::array();
  for (const BootOptionRun& r : log.runs)
    options.push_back({{"source", BootOptionSourceName(r.source)},
                       {"number", OptionNumber(r.number)},
                       {"label", r.label},
                       {"device_path", r.devicePath.empty() ? "" : DevicePathText(r.devicePath)},
                       {"not_run", r.notRun},
                       {"load", r.notRun.empty() ? StatusText(r.loadStatus) : ""},
                       {"start", r.notRun.empty() ? StatusText(r.startStatus) : ""},
                       {"boot_current", r.bootCurrentStatus == EFI_NOT_STARTED ? "" : StatusText(r.bootCurrentStatus)},
                       {"exit_data", Utf16ToText(r.exitData)},
                       {"started", r.started},
                       {"returned", r.returned},
                       {"console", ConsoleText(r)}});
  json order = json::array();
  for (uint16_t n : log.order) order.push_back(OptionNumber(n));
  json images = json::array(), starts = json::array(), missing = json::array();
  std::set<std::string> loaded;
  if (const ImageLoader* loader = platform.Loader()) {
    for (const ImageLoadRecord& l : loader->Loads()) {
      loaded.insert(l.name);
      images.push_back({{"caller", l.caller},
                        {"name", l.name},
                        {"device_path", l.path.empty() ? "" : DevicePathText(l.path)},
                        {"from_buffer", l.fromBuffer},
                        {"file_size", l.fileSize},
                        {"subsystem", l.subsystem},
                        {"security", StatusText(l.securityStatus)},
                        {"status", StatusText(l.status)},
                        {"refusal", l.refusal},
                        {"base", Hex(l.base)},
                        {"size", l.size}});
    }
    for (const ImageStartRecord& s : loader->Starts())
      starts.push_back({{"caller", s.caller},
                        {"name", s.name},
                        {"status", StatusText(s.status)},
                        {"exited", s.exited},
                        {"exit_data", Utf16ToText(s.exitData)},
                        {"unloaded", s.unloaded}});
  }
  // What the images started after the drivers looked for and the board does not have.
  for (const MissingProtocol& m : platform.GetCore().MissingProtocols())
    if (loaded.count(m.agent))
      missing.push_back({{"agent", m.agent},
                         {"service", m.service},
                         {"protocol", GuidLabel(m.protocol)},
                         {"guid", GuidText(m.protocol)},
                         {"times", m.times}});
  return {{"board_boot", log.boardBoot},
          {"boot_next", OptionNumber(log.bootNext)},
          {"boot_next_delete", log.bootNext < 0 ? "" : StatusText(log.bootNextDelete)},
          {"boot_order", order},
          {"options", options},
          {"images", images},
          {"starts", starts},
          {"missing_protocols", missing},
          {"outcome", log.outcome}};
}

std::string Render(const json& s) {
  std::string text;
  if (s["board_boot"].get<bool>()) {
    std::string order;
    for (const auto& n : s["boot_order"]) order += (order.empty() ? "" : ",") + n.get<std::string>();
    text += "Boot manager: BootOrder " + (order.empty() ? std::string("(none)") : order);
    if (!s["boot_next"].get<std::string>().empty())
      text += ", BootNext " + s["boot_next"].get<std::string>() +
              " (deleted: " + s["boot_next_delete"].get<std::string>() + ")";
    text += "\n";
  }
  for (const auto& o : s["options"]) {
    const std::string number = o["number"].get<std::string>();
    text += "  " + o["source"].get<std::string>() + (number.empty() ? "" : " Boot" + number) + " \"" +
            o["label"].get<std::string>() + "\"";
    if (!o["device_path"].get<std::string>().empty()) text += " " + o["device_path"].get<std::string>();
    if (!o["not_run"].get<std::string>().empty()) {
      text += ": not run, " + o["not_run"].get<std::string>() + "\n";
      continue;
    }
    text += ": LoadImage " + o["load"].get<std::string>() + ", StartImage " +
            (o["returned"].get<bool>() || !o["started"].get<bool>()
                 ? o["start"].get<std::string>()
                 : std::string("did not return (the boot ended inside the image)"));
    if (!o["exit_data"].get<std::string>().empty()) text += ", exit data \"" + o["exit_data"].get<std::string>() + "\"";
    if (!o["boot_current"].get<std::string>().empty() &&
        o["boot_current"].get<std::string>() != StatusText(EFI_SUCCESS))
      text += " (BootCurrent not written: " + o["boot_current"].get<std::string>() + ")";
    text += "\n";
    if (!o["console"].get<std::string>().empty()) {
      text += "    its console output:\n";
      std::string line;
      for (char c : o["console"].get<std::string>() + "\n") {
        if (c != '\n') {
          line.push_back(c);
          continue;
        }
        if (!line.empty()) text += "      | " + line + "\n";
        line.clear();
      }
    }
  }
  for (const auto& i : s["images"]) {
    // A refused file never got a name: its path says which it was.
    const std::string name =
        i["name"].get<std::string>().empty() ? i["device_path"].get<std::string>() : i["name"].get<std::string>();
    text += "  image " + name + " loaded by " + i["caller"].get<std::string>() + " (" +
            std::to_string(i["file_size"].get<size_t>()) + " bytes, subsystem " +
            std::to_string(i["subsystem"].get<int>()) + "): security " + i["security"].get<std::string>() +
            ", LoadImage " + i["status"].get<std::string>();
    if (!i["refusal"].get<std::string>().empty()) text += " (" + i["refusal"].get<std::string>() + ")";
    text += "\n";
  }
  for (const auto& m : s["missing_protocols"])
    text += "  " + m["agent"].get<std::string>() + " asked for " + m["protocol"].get<std::string>() + " (" +
            m["service"].get<std::string>() +
            (m["times"].get<size_t>() > 1 ? ", " + std::to_string(m["times"].get<size_t>()) + " times" : "") +
            "): the board has none, EFI_NOT_FOUND\n";
  if (!s["outcome"].get<std::string>().empty())
    text += "  " + s["outcome"].get<std::string>() + "\n";
  else if (s["board_boot"].get<bool>() && !s["options"].empty())
    text += "  the boot ended inside " + s["options"].back()["label"].get<std::string>() + "\n";
  return text;
}

}  // namespace

ReportContributor BootManagerSection(std::shared_ptr<BootManagerLog> log) {
  ReportContributor c;
  c.name = "boot_manager";
  c.build = [log](Platform& platform) { return Build(*log, platform); };
  c.render = Render;
  return c;
}

void AddBootManager(Board& board) {
  auto log = std::make_shared<BootManagerLog>();
  board.stepsAfter[Phase::ReadyToBoot].push_back(BootManagerStep(log));
  board.reports.push_back(BootManagerSection(log));
}

}  // namespace emu
