// The default board: the provisioning policy, two firmware volumes (the second holds the
// provisioning application), a graphics console and two keyboards (one of them USB), the global
// variables the boot manager keeps, and an outside caller that requests a provisioning boot once
// all drivers are connected; at ready to boot the provisioning application asks for its display.
#include "platform/boards/default_board_provisioning.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/boards/board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/report/artifact_export.h"
#include "platform/report/boot_report.h"
#include "platform/report/device_path_display.h"
#include "platform/report/guid_names.h"
#include "platform/report/status_text.h"
#include "platform/services/firmware_volume.h"
#include "platform/services/graphics_output.h"
#include "platform/services/keyboard.h"
#include "platform/services/load_option_view.h"
#include "platform/services/pcd_database.h"
#include "platform/services/provisioning_policy.h"
#include "platform/services/text_output.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/provisioning_services_protocol.h"
#include "support/uefi/runtime_services.h"

namespace emu {
namespace {

using nlohmann::json;

// ConIn and the SysPrep variables are stored non-volatile, which is why the setup step looks for
// them first and leaves values from an earlier boot in place.
constexpr EFI_VARIABLE_ATTRIBUTES kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_VARIABLE_ATTRIBUTES kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Boot to firmware UI, file capsule delivery, capsule result variables.
constexpr uint64_t kOsIndicationsSupported = 0x0000000000000015;
// A diagnostics application the board already registers as SysPrep0000.
constexpr EFI_GUID kDiagnosticsApplicationGuid = Guid("2e6b9d41-58c3-4f0a-b17d-049ae25f63c8");
constexpr EFI_GUID kRecoveryDriverGuid = Guid("91d0a3b7-2c45-4e8f-a63b-7e12d9405ce1");

// Copies the object's bytes in host order, so scalars come out little-endian only on a
// little-endian host. The data must not lie inside the vector it is appended to, because inserting
// a vector's own range into itself is undefined.
void Append(std::vector<uint8_t>& bytes, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + size);
}
// Twelve bytes: a 4-byte header whose last two bytes are the length (low byte first), then hid and
// uid. The hid is a compressed EISA id: 0x0A0341D0 is stored as D0 41 03 0A, where 0x41D0 encodes
// "PNP" and 0x0A03 is the product number.
void AppendAcpi(std::vector<uint8_t>& bytes, uint32_t hid, uint32_t uid) {
  const uint8_t header[4] = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0};
  Append(bytes, header, 4);
  Append(bytes, &hid, 4);
  Append(bytes, &uid, 4);
}
void AppendPci(std::vector<uint8_t>& bytes, uint8_t device, uint8_t function) {
  // The node stores the function before the device, the reverse of the parameter order: device
  // 0x1F, function 0 ends in the bytes 00 1F.
  const uint8_t node[6] = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, function, device};
  Append(bytes, node, 6);
}
// The subtype decides whether another path follows: an instance end separates two devices of a
// multi-instance path, an entire end closes the whole path.
void AppendEnd(std::vector<uint8_t>& bytes, uint8_t subType) {
  const uint8_t node[4] = {END_DEVICE_PATH_TYPE, subType, 4, 0};
  Append(bytes, node, 4);
}

// The console input of this board: the PS/2 keyboard and any USB keyboard.
std::vector<uint8_t> ConsoleInputPath() {
  std::vector<uint8_t> path;
  AppendAcpi(path, 0x0A0341D0, 0);  // PciRoot(0)
  AppendPci(path, 0x1F, 0);
  AppendAcpi(path, 0x030341D0, 0);  // PNP0303: PS/2 keyboard
  // An entire end here would close the path after the PS/2 keyboard and hide the USB instance. The
  // first instance takes 12 + 6 + 12 + 4 = 34 bytes, the second 12 + 6 + 11 + 4 = 33, so ConIn is
  // 67 bytes long.
  AppendEnd(path, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  AppendAcpi(path, 0x0A0341D0, 0);
  AppendPci(path, 0x14, 0);
  // Vendor and product 0xFFFF match any device; class 3, subclass 1, protocol 1 is a HID boot
  // keyboard. The node therefore describes a kind of device instead of one port.
  const uint8_t usbClass[11] = {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 11, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 1, 1};
  Append(path, usbClass, sizeof usbClass);
  AppendEnd(path, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return path;
}

std::vector<uint8_t> GraphicsConsolePath() {
  std::vector<uint8_t> path;
  AppendAcpi(path, 0x0A0341D0, 0);
  AppendPci(path, 0x02, 0);
  AppendEnd(path, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return path;
}

// Builds an EFI_LOAD_OPTION: attributes, path length, NUL-terminated description, then the path.
// The path is made first because its length precedes it: 20 + 20 + 4 = 44 bytes. With a
// 20-character description the option has 4 + 2 + 42 + 44 = 92 bytes, and no optional data
// follows.
std::vector<uint8_t> DiagnosticsOption() {
  std::vector<uint8_t> path;
  MEDIA_FW_VOL_DEVICE_PATH fv{};
  // The length 20 is the 4-byte node header plus the 16-byte volume GUID; the file node below has
  // the same shape.
  fv.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {20, 0}};
  fv.FvName = kDefaultMainVolumeGuid;
  Append(path, &fv, sizeof fv);
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file{};
  file.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}};
  file.FvFileName = kDiagnosticsApplicationGuid;
  Append(path, &file, sizeof file);
  AppendEnd(path, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  std::vector<uint8_t> data;
  const uint32_t attributes = 0x00000001;  // LOAD_OPTION_ACTIVE
  const uint16_t length = static_cast<uint16_t>(path.size());
  Append(data, &attributes, 4);
  Append(data, &length, 2);
  for (char16_t c : std::u16string(u"Platform diagnostics")) Append(data, &c, 2);
  data.push_back(0);
  data.push_back(0);
  Append(data, path.data(), path.size());
  return data;
}

// The two closing zero bytes are the UTF-16 NUL, so "KavrelProvisioning" with its 18 characters
// gives 38 bytes.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) Append(bytes, &c, 2);
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Returns a copy, so a snapshot taken before a request stays unchanged when the variable is
// written later. A missing variable and an empty one both give an empty vector.
std::vector<uint8_t> VariableBytes(Core& core, const std::u16string& name) {
  const Variable* v = core.Variables().Find(name, EFI_GLOBAL_VARIABLE);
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
  return {{"graphics_mode", d->graphicsMode}, {"resolution", std::to_string(d->width) + "x" + std::to_string(d->height)},
          {"text_mode", d->textMode},         {"text", std::to_string(d->columns) + "x" + std::to_string(d->rows)},
          {"attribute", d->attribute}};
}

std::string DisplayText(const json& d) {
  if (d.is_null()) return "unknown";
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
  section["policy_flags"] = kDefaultPolicyFlags;
  const ProvisioningCall* request = LatestRequest(platform, run);
  if (request == nullptr) {
    section["request"] = nullptr;
    return section;
  }
  section["request"] = {{"phase", PhaseName(request->phase)},
                        {"caller", kProvisioningRequesterAgent},
                        {"enable", request->args.enable},
                        {"flags", request->args.flags},
                        {"value", request->args.value},
                        {"protocol_found", request->found},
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
      {"OsIndicationsSupported", {{"before", HexU64(run.osIndicationsBefore)}, {"after", HexU64(run.osIndicationsAfter)}}},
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
  std::snprintf(line, sizeof line, "  policy flags (byte 7): 0x%02X\n", s["policy_flags"].get<unsigned>());
  t += line;
  if (s["request"].is_null()) return t + "  no provisioning request was made\n";
  const json& r = s["request"];
  std::snprintf(line, sizeof line, "  request at %s by %s: RequestProvisioningBoot(enable %u, flags 0x%02X, value 0x%02X) = %s\n",
                r["phase"].get<std::string>().c_str(), r["caller"].get<std::string>().c_str(),
                r["enable"].get<unsigned>(), r["flags"].get<unsigned>(), r["value"].get<unsigned>(),
                r["status"].get<std::string>().c_str());
  t += line;
  if (s["option"].is_object()) {
    const json& o = s["option"];
    t += "  option created: " + o["variable"].get<std::string>() + " " + o["guid"].get<std::string>() +
         ", variable attributes " + std::to_string(o["variable_attributes"].get<unsigned>()) + " (NV+BS+RT), " +
         std::to_string(o["size"].get<size_t>()) + " bytes\n";
    if (o.contains("attributes")) {
      std::snprintf(line, sizeof line, "    attributes 0x%08X (%s), description \"%s\"\n", o["attributes"].get<unsigned>(),
                    o["attribute_names"].get<std::string>().c_str(), o["description"].get<std::string>().c_str());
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
    t += "  application at " + a["phase"].get<std::string>() + ": " + a["member"].get<std::string>() + "() = " +
         a["result"].get<std::string>() + "\n";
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

// The default board's caller steps, recognisable so that RemoveProvisioningCaller finds them.
struct ProvisioningCallerStep {
  // A named type is needed because std::function::target can only find a callable whose type can
  // be written out, which a bare lambda's cannot.
  std::function<void(Platform&)> body;
  void operator()(Platform& platform) const { body(platform); }
};

}  // namespace

// Takes off the two wrapped steps but leaves the setup, the report and the plain lambda at
// ExitBootServices, which still records the display. Setting config.caller to false instead keeps
// the steps and makes them return early.
void RemoveProvisioningCaller(Board& board) {
  for (auto& [phase, steps] : board.steps)
    std::erase_if(steps, [](const PlatformStep& s) { return s.target<ProvisioningCallerStep>() != nullptr; });
}

std::optional<DisplayState> ReadDisplayState(Platform& platform) {
  GraphicsOutput* graphics = ConsoleGraphicsOutput(platform.GetCore());
  TextOutput* text = ConsoleTextOutput(platform.GetCore());
  if (graphics == nullptr || text == nullptr || graphics->Modes().empty()) return std::nullopt;
  DisplayState d;
  d.graphicsMode = graphics->CurrentMode();
  d.width = graphics->CurrentResolution().width;
  d.height = graphics->CurrentResolution().height;
  d.textMode = text->CurrentMode();
  d.attribute = text->Attribute();
  // The text mode is signed and may be outside the mode list, for example -1; columns and rows
  // then stay 0 while the other fields are still reported.
  if (d.textMode >= 0 && static_cast<size_t>(d.textMode) < text->Modes().size()) {
    d.columns = text->Modes()[static_cast<size_t>(d.textMode)].columns;
    d.rows = text->Modes()[static_cast<size_t>(d.textMode)].rows;
  }
  return d;
}

void AddProvisioningDefaults(Board& board) {
  RegisterGuidName(PROVISIONING_POLICY_PROTOCOL_GUID, "ProvisioningPolicyProtocol");
  RegisterGuidName(PROVISIONING_REQUEST_PROTOCOL_GUID, "ProvisioningRequestProtocol");
  RegisterGuidName(PROVISIONING_SERVICES_PROTOCOL_GUID, "ProvisioningServicesProtocol");
  RegisterGuidName(PROVISIONING_APPLICATION_FILE_GUID, "provisioning application");
  RegisterGuidName(PROVISIONING_TOGGLE_STATE_VARIABLE_GUID, "KavrelToggleState namespace");
  RegisterGuidName(kDefaultMainVolumeGuid, "main firmware volume");
  RegisterGuidName(kDefaultRecoveryVolumeGuid, "recovery firmware volume");
  RegisterGuidName(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, "EFI_FIRMWARE_VOLUME2_PROTOCOL");
  RegisterGuidName(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "EFI_GRAPHICS_OUTPUT_PROTOCOL");
  RegisterGuidName(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL");
  RegisterGuidName(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL");
  RegisterGuidName(EFI_USB_IO_PROTOCOL_GUID, "EFI_USB_IO_PROTOCOL");

  auto recovery = std::make_shared<FirmwareVolume>(kDefaultRecoveryVolumeGuid);
  recovery->AddFile({kRecoveryDriverGuid, EFI_FV_FILETYPE_DRIVER, {{EFI_SECTION_PE32, SmallPe32Image()}}});
  auto main = std::make_shared<FirmwareVolume>(kDefaultMainVolumeGuid);
  main->AddFile({PROVISIONING_APPLICATION_FILE_GUID,
                 EFI_FV_FILETYPE_APPLICATION,
                 {{EFI_SECTION_PE32, SmallPe32Image()},
                  {EFI_SECTION_USER_INTERFACE, Utf16Bytes(u"KavrelProvisioning")}}});
  main->AddFile({kDiagnosticsApplicationGuid, EFI_FV_FILETYPE_APPLICATION, {{EFI_SECTION_PE32, SmallPe32Image()}}});
  auto graphics = std::make_shared<GraphicsOutput>(
      std::vector<GraphicsResolution>{{1024, 768}, {640, 480}, {800, 600}, {1920, 1080}}, 0);
  auto text = std::make_shared<TextOutput>(std::vector<TextResolution>{{80, 25}, {80, 50}, {128, 40}}, 2, 0x1F);
  graphics->SetModeListener([t = text.get()](GraphicsResolution r) { t->FollowResolution(r.width, r.height); });
  auto ps2 = std::make_shared<Keyboard>("PS/2 keyboard", false, EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE);
  auto usb = std::make_shared<Keyboard>("USB keyboard", true,
                                        EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE);
  auto consolePath = std::make_shared<std::vector<uint8_t>>(GraphicsConsolePath());

  board.setup.push_back([=](Platform& platform) {
    Core& core = platform.GetCore();
    VariableStore& vars = core.Variables();
    if (!vars.Find(u"ConIn", EFI_GLOBAL_VARIABLE)) vars.Put(u"ConIn", EFI_GLOBAL_VARIABLE, kNvBsRt, ConsoleInputPath());
    if (!vars.Find(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE)) {
      std::vector<uint8_t> value(8);
      for (int i = 0; i < 8; ++i) value[static_cast<size_t>(i)] = static_cast<uint8_t>(kOsIndicationsSupported >> (8 * i));
      vars.Put(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE, kBsRt, value);
    }
    if (!vars.Find(u"SysPrepOrder", EFI_GLOBAL_VARIABLE) && !vars.Find(u"SysPrep0000", EFI_GLOBAL_VARIABLE)) {
      vars.Put(u"SysPrep0000", EFI_GLOBAL_VARIABLE, kNvBsRt, DiagnosticsOption());
      vars.Put(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, kNvBsRt, {0x00, 0x00});
    }
    if (!platform.Pcd().HasBool(PROVISIONING_RESTRICTION_PCD_TOKEN)) platform.Pcd().SetBool(PROVISIONING_RESTRICTION_PCD_TOKEN, false);

    InstallProvisioningPolicy(core, MakeProvisioningPolicy(kDefaultPolicyFlags));
    recovery->Install(core);
    main->Install(core);
    graphics->Reset();
    text->Reset();
    EFI_HANDLE console = core.InstallProtocol(nullptr, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, graphics->Protocol());
    core.InstallProtocol(console, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, text->Protocol());
    core.InstallProtocol(console, EFI_DEVICE_PATH_PROTOCOL_GUID, consolePath->data());
    ps2->Install(core);
    usb->Install(core);
    // The console output is the graphics console; console input stays whatever the board has.
    core.SetConsoles(core.SystemTable()->ConsoleInHandle, core.SystemTable()->ConIn, console, text->Protocol());
  });

  auto run = std::make_shared<ProvisioningRun>();
  const PlatformStep request =
      RequestProvisioningStep(Phase::AllDriversConnected, kDefaultProvisioningRequest, run->calls);
  board.steps[Phase::AllDriversConnected].push_back(ProvisioningCallerStep{[run, request](Platform& platform) {
    Core& core = platform.GetCore();
    run->displayBefore = ReadDisplayState(platform);
    run->osIndicationsBefore = VariableBytes(core, u"OsIndicationsSupported");
    run->conInBefore = VariableBytes(core, u"ConIn");
    run->pcdBefore = platform.Pcd().GetBoolValue(PROVISIONING_RESTRICTION_PCD_TOKEN);
    request(platform);
    run->osIndicationsAfter = VariableBytes(core, u"OsIndicationsSupported");
    run->conInAfter = VariableBytes(core, u"ConIn");
    run->pcdAfter = platform.Pcd().GetBoolValue(PROVISIONING_RESTRICTION_PCD_TOKEN);
  }});
  // The boot manager runs the provisioning application before it boots: it checks the services
  // and asks for its display, which the driver puts back at ready to boot.
  const PlatformStep application = ProvisioningServicesStep(
      Phase::ReadyToBoot,
      {ServicesMember::IsServiceAvailable, ServicesMember::GetRequestValue, ServicesMember::SetProvisioningDisplay},
      run->calls);
  board.steps[Phase::ReadyToBoot].push_back(ProvisioningCallerStep{[run, application](Platform& platform) {
    run->controllerCallsBefore = platform.GetCore().ControllerCalls().size();
    application(platform);
    run->controllerCallsAfter = platform.GetCore().ControllerCalls().size();
    run->displayProvisioning = ReadDisplayState(platform);
  }});

  // Once ready to boot has been signalled: what the clean-up put back.
  board.steps[Phase::ExitBootServices].push_back(
      [run](Platform& platform) { run->displayAfterReadyToBoot = ReadDisplayState(platform); });

  board.reports.push_back(
      {"provisioning", [run](Platform& platform) { return BuildSection(platform, *run); }, RenderSection,
       [run](Platform& platform, const std::string& directory, std::string* error) {
         return ExportCreatedOption(platform, *run, directory, error);
       }});
}

}  // namespace emu
