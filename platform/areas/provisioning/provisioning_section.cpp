// The "provisioning" report section: the request, the load option it created, the restrictions,
// the display before, during and after, and the clean-up; and its export, the option and
// "SysPrepOrder" as created (ready to boot removes them from the final variables).
#include "platform/areas/provisioning/provisioning_section.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/core/variable_store.h"
#include "platform/boot/export_file.h"
#include "platform/text/device_path_display.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
#include "platform/services/load_option_view.h"
#include "platform/services/pcd_database.h"
#include "support/uefi/provisioning_services_protocol.h"
#include "support/uefi/runtime_services.h"

namespace emu {
namespace {

using nlohmann::json;

std::vector<uint8_t> VariableBytes(Core& core, const std::u16string& name) {
  const Variable* v = core.Variables().Find(name, published::EFI_GLOBAL_VARIABLE);
  return v != nullptr ? v->data : std::vector<uint8_t>{};
}

std::string HexU64(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 8) return bytes.empty() ? "absent" : HexBytes(bytes.data(), bytes.size());
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[static_cast<size_t>(i)];
  return Hex(v, 16);
}

std::string PathOrAbsent(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "absent";
  const std::string text = DevicePathText(bytes);
  return text.empty() ? "(empty: end node only)" : text;
}

std::string OptionName(uint16_t number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "SysPrep%04X", number);
  return buffer;
}

std::string OrderText(const std::vector<uint16_t>& entries) {
  std::string text;
  for (uint16_t e : entries) {
    char b[8];
    std::snprintf(b, sizeof b, "%s%04X", text.empty() ? "" : ",", e);
    text += b;
  }
  return text.empty() ? "absent" : text;
}

json DisplayJson(const std::optional<DisplayState>& d) {
  if (!d) return nullptr;
  return {{"graphics_mode", d->graphicsMode},
          {"resolution", std::to_string(d->width) + "x" + std::to_string(d->height)},
          {"text_mode", d->textMode},
          {"text", std::to_string(d->columns) + "x" + std::to_string(d->rows)},
          {"attribute", d->attribute}};
}

std::string DisplayText(const json& d) {
  if (d.is_null()) return "none (no graphics output with a display mode)";
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "graphics mode %u (%s), text mode %d (%s), attribute 0x%02X",
                d["graphics_mode"].get<unsigned>(), d["resolution"].get<std::string>().c_str(),
                d["text_mode"].get<int>(), d["text"].get<std::string>().c_str(), d["attribute"].get<int>());
  return buffer;
}

// The call that made the option (the latest request of the latest boot).
const ProvisioningCall* LatestRequest(Platform& platform, const ProvisioningRun& run) {
  const ProvisioningCall* found = nullptr;
  for (const ProvisioningCall& c : *run.calls)
    if (c.member == "RequestProvisioningBoot" && c.boot == platform.BootNumber()) found = &c;
  return found;
}

// The option the request left at the front of "SysPrepOrder", as it was right after the call.
struct CreatedOption {
  uint16_t number = 0;
  std::vector<uint16_t> order;
  const Variable* variable = nullptr;
  const Variable* orderVariable = nullptr;
};
std::optional<CreatedOption> FindCreatedOption(const ProvisioningCall& call) {
  // Only an option the request itself wrote counts: a refused request leaves the board's own
  // options at the front of the order, and those were not created by it.
  if (call.createdOption.empty()) return std::nullopt;
  CreatedOption created;
  for (const Variable& v : call.sysPrep)
    if (v.name == u"SysPrepOrder") created.orderVariable = &v;
  if (created.orderVariable == nullptr) return std::nullopt;
  created.order = OrderEntries(created.orderVariable->data);
  if (created.order.empty()) return std::nullopt;
  for (const Variable& v : call.sysPrep)
    if (v.name == call.createdOption) created.variable = &v;
  if (created.variable == nullptr) return std::nullopt;
  // The name ends in the option number, four hexadecimal digits.
  const std::string name = Utf16ToText(call.createdOption);
  created.number = static_cast<uint16_t>(std::stoul(name.substr(name.size() - 4), nullptr, 16));
  return created;
}

json BuildSection(Platform& platform, const ProvisioningRun& run) {
  json section;
  const ProvisioningBoardConfig* config = ProvisioningConfig(platform.GetBoard());
  if (config == nullptr || config->policy)
    section["policy_flags"] = config != nullptr ? config->policyFlags : kDefaultPolicyFlags;
  else
    section["policy_flags"] = nullptr;  // the board publishes no policy
  const ProvisioningCall* request = LatestRequest(platform, run);
  if (request == nullptr) {
    section["request"] = nullptr;
    return section;
  }
  section["request"] = {{"phase", PhaseName(request->phase)},   {"caller", kProvisioningRequesterAgent},
                        {"enable", request->args.enable},       {"flags", request->args.flags},
                        {"value", request->args.value},         {"protocol_found", request->found},
                        {"status", StatusText(request->status)}};
  if (auto created = FindCreatedOption(*request)) {
    json option;
    option["variable"] = OptionName(created->number);
    option["guid"] = GuidText(created->variable->guid);
    option["variable_attributes"] = created->variable->attributes;
    option["size"] = created->variable->data.size();
    option["bytes"] = HexBytes(created->variable->data.data(), created->variable->data.size(), 256);
    if (auto view = ParseLoadOption(created->variable->data)) {
      option["attributes"] = view->attributes;
      option["attribute_names"] = LoadOptionAttributeNames(view->attributes);
      option["description"] = Utf16ToText(view->description);
      option["file_path_list_length"] = view->filePathListLength;
      option["device_path"] = DevicePathText(view->filePath);
      option["optional_data_size"] = view->optionalData.size();
    }
    option["sysprep_order"] = OrderText(created->order);
    option["position"] = 0;
    section["option"] = option;
  } else {
    section["option"] = nullptr;
  }
  section["restriction"] = {
      {"OsIndicationsSupported",
       {{"before", HexU64(run.osIndicationsBefore)}, {"after", HexU64(run.osIndicationsAfter)}}},
      {"ConIn", {{"before", PathOrAbsent(run.conInBefore)}, {"after", PathOrAbsent(run.conInAfter)}}},
      {"pcd_549", {{"before", run.pcdBefore.value_or(false)}, {"after", run.pcdAfter.value_or(false)}}}};
  json application = json::array();
  for (const ProvisioningCall& c : *run.calls)
    if (c.member != "RequestProvisioningBoot" && c.boot == platform.BootNumber())
      application.push_back({{"member", c.member},
                             {"phase", PhaseName(c.phase)},
                             {"result", c.member == "IsServiceAvailable" || c.member == "GetRequestValue"
                                            ? (c.status != 0 ? "TRUE" : "FALSE")
                                            : StatusText(c.status)}});
  section["application"] = application;
  size_t disconnects = 0, connects = 0;
  const auto& calls = platform.GetCore().ControllerCalls();
  for (size_t i = run.controllerCallsBefore; i < run.controllerCallsAfter && i < calls.size(); ++i)
    (calls[i].connect ? connects : disconnects)++;
  section["display"] = {{"before", DisplayJson(run.displayBefore)},
                        {"provisioning", DisplayJson(run.displayProvisioning)},
                        {"after_ready_to_boot", DisplayJson(run.displayAfterReadyToBoot)},
                        {"text_outputs_disconnected", disconnects},
                        {"text_outputs_reconnected", connects}};
  const std::vector<uint8_t> order = VariableBytes(platform.GetCore(), u"SysPrepOrder");
  json after;
  after["sysprep_order"] = OrderText(OrderEntries(order));
  if (section["option"].is_object()) {
    const std::string name = section["option"]["variable"];
    bool present = false;
    for (const Variable& v : SysPrepVariables(platform.GetCore()))
      if (Utf16ToText(v.name) == name) present = true;
    after["option_present"] = present;
  }
  section["after_ready_to_boot"] = after;
  return section;
}

std::string RenderSection(const json& s) {
  std::string t = "Provisioning boot (KavrelBootDxe)\n";
  char line[512];
  if (s["policy_flags"].is_null()) {
    t += "  no policy protocol: the driver runs with no policy flags\n";
  } else {
    std::snprintf(line, sizeof line, "  policy flags (byte 7): 0x%02X\n", s["policy_flags"].get<unsigned>());
    t += line;
  }
  if (s["request"].is_null()) return t + "  no provisioning request was made\n";
  const json& r = s["request"];
  std::snprintf(
      line, sizeof line, "  request at %s by %s: RequestProvisioningBoot(enable %u, flags 0x%02X, value 0x%02X) = %s\n",
      r["phase"].get<std::string>().c_str(), r["caller"].get<std::string>().c_str(), r["enable"].get<unsigned>(),
      r["flags"].get<unsigned>(), r["value"].get<unsigned>(), r["status"].get<std::string>().c_str());
  t += line;
  if (s["option"].is_object()) {
    const json& o = s["option"];
    t += "  option created: " + o["variable"].get<std::string>() + " " + o["guid"].get<std::string>() +
         ", variable attributes " + std::to_string(o["variable_attributes"].get<unsigned>()) + " (NV+BS+RT), " +
         std::to_string(o["size"].get<size_t>()) + " bytes\n";
    if (o.contains("attributes")) {
      std::snprintf(line, sizeof line, "    attributes 0x%08X (%s), description \"%s\"\n",
                    o["attributes"].get<unsigned>(), o["attribute_names"].get<std::string>().c_str(),
                    o["description"].get<std::string>().c_str());
      t += line;
      t += "    file path (" + std::to_string(o["file_path_list_length"].get<unsigned>()) +
           " bytes): " + o["device_path"].get<std::string>() + "\n";
      t += "    optional data: " + std::to_string(o["optional_data_size"].get<size_t>()) + " bytes\n";
    }
    t += "    SysPrepOrder: " + o["sysprep_order"].get<std::string>() + " (the option first)\n";
    t += "    bytes: " + o["bytes"].get<std::string>() + "\n";
  } else {
    t += "  no option was created\n";
  }
  const json& x = s["restriction"];
  t += "  restriction: OsIndicationsSupported " + x["OsIndicationsSupported"]["before"].get<std::string>() + " -> " +
       x["OsIndicationsSupported"]["after"].get<std::string>() + "\n";
  t += "               ConIn " + x["ConIn"]["before"].get<std::string>() + "\n                  -> " +
       x["ConIn"]["after"].get<std::string>() + "\n";
  t += std::string("               PCD 549 ") + (x["pcd_549"]["before"].get<bool>() ? "TRUE" : "FALSE") + " -> " +
       (x["pcd_549"]["after"].get<bool>() ? "TRUE" : "FALSE") + "\n";
  for (const json& a : s["application"])
    t += "  application at " + a["phase"].get<std::string>() + ": " + a["member"].get<std::string>() +
         "() = " + a["result"].get<std::string>() + "\n";
  const json& d = s["display"];
  t += "  display before:       " + DisplayText(d["before"]) + "\n";
  t += "  display provisioning: " + DisplayText(d["provisioning"]) + " (" +
       std::to_string(d["text_outputs_disconnected"].get<size_t>()) + " text output(s) disconnected, " +
       std::to_string(d["text_outputs_reconnected"].get<size_t>()) + " reconnected)\n";
  t += "  display after ready to boot: " + DisplayText(d["after_ready_to_boot"]) + "\n";
  const json& after = s["after_ready_to_boot"];
  t += "  after ready to boot: SysPrepOrder " + after["sysprep_order"].get<std::string>();
  if (after.contains("option_present"))
    t += std::string(", option ") + (after["option_present"].get<bool>() ? "still present" : "removed");
  return t + "\n";
}

// The option as created, in efivarfs form (the final variables no longer hold it: it is removed
// at ready to boot).
bool ExportCreatedOption(Platform& platform, const ProvisioningRun& run, const std::string& directory,
                         std::string* error) {
  const ProvisioningCall* request = LatestRequest(platform, run);
  if (request == nullptr) return true;
  auto created = FindCreatedOption(*request);
  if (!created) return true;
  namespace fs = std::filesystem;
  const fs::path root = fs::path(directory) / "provisioning";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    *error = "cannot create " + root.string() + ": " + ec.message();
    return false;
  }
  for (const Variable* v : {created->variable, created->orderVariable}) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(v->attributes >> (8 * i));
    bytes.append(reinterpret_cast<const char*>(v->data.data()), v->data.size());
    if (!WriteExportFile((root / EfivarfsName(v->name, v->guid)).string(), bytes.data(), bytes.size(), error))
      return false;
  }
  return true;
}

}  // namespace

ReportContributor ProvisioningReportContributor(std::shared_ptr<ProvisioningRun> run) {
  return {"provisioning", [run](Platform& platform) { return BuildSection(platform, *run); }, RenderSection,
          [run](Platform& platform, const std::string& directory, std::string* error) {
            return ExportCreatedOption(platform, *run, directory, error);
          }};
}

}  // namespace emu
