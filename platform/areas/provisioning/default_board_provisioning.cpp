// The default board: the provisioning policy, two firmware volumes (the second holds the
// provisioning application), a graphics console and two keyboards (one of them USB), the global
// variables the boot manager keeps, and an outside caller that requests a provisioning boot once
// all drivers are connected; at ready to boot the provisioning application asks for its display.
// The "provisioning" report section and its export are in platform/areas/provisioning/provisioning_section.cpp.
#include "platform/areas/provisioning/default_board_provisioning.h"
#include "platform/areas/provisioning/provisioning_section.h"
#include "platform/text/published_guids.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/boot/board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/text/text_format.h"
#include "platform/text/device_path_display.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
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

constexpr EFI_VARIABLE_ATTRIBUTES kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_VARIABLE_ATTRIBUTES kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Boot to firmware UI, file capsule delivery, capsule result variables.
constexpr uint64_t kOsIndicationsSupported = 0x0000000000000015;
// A diagnostics application the board already registers as SysPrep0000.
constexpr EFI_GUID kDiagnosticsApplicationGuid = Guid("2e6b9d41-58c3-4f0a-b17d-049ae25f63c8");
constexpr EFI_GUID kRecoveryDriverGuid = Guid("91d0a3b7-2c45-4e8f-a63b-7e12d9405ce1");

void Append(std::vector<uint8_t>& bytes, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + size);
}
void AppendAcpi(std::vector<uint8_t>& bytes, uint32_t hid, uint32_t uid) {
  const uint8_t header[4] = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0};
  Append(bytes, header, 4);
  Append(bytes, &hid, 4);
  Append(bytes, &uid, 4);
}
void AppendPci(std::vector<uint8_t>& bytes, uint8_t device, uint8_t function) {
  const uint8_t node[6] = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, function, device};
  Append(bytes, node, 6);
}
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
  AppendEnd(path, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  AppendAcpi(path, 0x0A0341D0, 0);
  AppendPci(path, 0x14, 0);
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

// The serial console of a board without a graphics device: COM1 behind the LPC bridge (0:31.0).
std::vector<uint8_t> SerialConsolePath() {
  std::vector<uint8_t> path;
  AppendAcpi(path, 0x0A0341D0, 0);  // PciRoot(0)
  AppendPci(path, 0x1F, 0);
  AppendAcpi(path, 0x050141D0, 0);  // PNP0501: a 16550 serial port
  AppendEnd(path, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return path;
}

std::vector<uint8_t> DiagnosticsOption() {
  std::vector<uint8_t> path;
  MEDIA_FW_VOL_DEVICE_PATH fv{};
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

std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) Append(bytes, &c, 2);
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<uint8_t> VariableBytes(Core& core, const std::u16string& name) {
  const Variable* v = core.Variables().Find(name, published::EFI_GLOBAL_VARIABLE);
  return v != nullptr ? v->data : std::vector<uint8_t>{};
}

// The default board's caller steps, recognisable so that RemoveProvisioningCaller finds them.
struct ProvisioningCallerStep {
  std::function<void(Platform&)> body;
  void operator()(Platform& platform) const { body(platform); }
};

// Installs the board's provisioning side; holds the configuration by value, so that it travels
// with copies of the board.
struct ProvisioningSetup {
  ProvisioningBoardConfig config;
  std::function<void(Platform&, const ProvisioningBoardConfig&)> install;
  void operator()(Platform& platform) const { install(platform, config); }
};

}  // namespace

ProvisioningBoardConfig* ProvisioningConfig(Board& board) {
  for (auto& step : board.setup)
    if (auto* setup = step.target<ProvisioningSetup>()) return &setup->config;
  return nullptr;
}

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
  if (d.textMode >= 0 && static_cast<size_t>(d.textMode) < text->Modes().size()) {
    d.columns = text->Modes()[static_cast<size_t>(d.textMode)].columns;
    d.rows = text->Modes()[static_cast<size_t>(d.textMode)].rows;
  }
  return d;
}

void AddProvisioningDefaults(Board& board) {
  RegisterGuidName(published::PROVISIONING_POLICY_PROTOCOL_GUID, "ProvisioningPolicyProtocol");
  RegisterGuidName(published::PROVISIONING_REQUEST_PROTOCOL_GUID, "ProvisioningRequestProtocol");
  RegisterGuidName(published::PROVISIONING_SERVICES_PROTOCOL_GUID, "ProvisioningServicesProtocol");
  RegisterGuidName(published::PROVISIONING_APPLICATION_FILE_GUID, "provisioning application");
  RegisterGuidName(published::PROVISIONING_TOGGLE_STATE_VARIABLE_GUID, "KavrelToggleState namespace");
  RegisterGuidName(kDefaultMainVolumeGuid, "main firmware volume");
  RegisterGuidName(kDefaultRecoveryVolumeGuid, "recovery firmware volume");
  RegisterGuidName(published::EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, "EFI_FIRMWARE_VOLUME2_PROTOCOL");
  RegisterGuidName(published::EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "EFI_GRAPHICS_OUTPUT_PROTOCOL");
  RegisterGuidName(published::EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL");
  RegisterGuidName(published::EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL");
  RegisterGuidName(published::EFI_USB_IO_PROTOCOL_GUID, "EFI_USB_IO_PROTOCOL");

  auto recovery = std::make_shared<FirmwareVolume>(kDefaultRecoveryVolumeGuid);
  recovery->AddFile({kRecoveryDriverGuid, EFI_FV_FILETYPE_DRIVER, {{EFI_SECTION_PE32, SmallPe32Image()}}});
  auto main = std::make_shared<FirmwareVolume>(kDefaultMainVolumeGuid);
  main->AddFile(
      {published::PROVISIONING_APPLICATION_FILE_GUID,
       EFI_FV_FILETYPE_APPLICATION,
       {{EFI_SECTION_PE32, SmallPe32Image()}, {EFI_SECTION_USER_INTERFACE, Utf16Bytes(u"KavrelProvisioning")}}});
  main->AddFile({kDiagnosticsApplicationGuid, EFI_FV_FILETYPE_APPLICATION, {{EFI_SECTION_PE32, SmallPe32Image()}}});
  // Made at the first boot from the board's display modes and kept across reboots, as the device is.
  auto graphics = std::make_shared<std::unique_ptr<GraphicsOutput>>();
  auto text = std::make_shared<TextOutput>(std::vector<TextResolution>{{80, 25}, {80, 50}, {128, 40}}, 2, 0x1F);
  auto ps2 = std::make_shared<Keyboard>("PS/2 keyboard", false, EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE);
  auto usb = std::make_shared<Keyboard>("USB keyboard", true,
                                        EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE);
  auto consolePath = std::make_shared<std::vector<uint8_t>>(GraphicsConsolePath());
  auto serialPath = std::make_shared<std::vector<uint8_t>>(SerialConsolePath());

  ProvisioningSetup setup;
  setup.install = [=](Platform& platform, const ProvisioningBoardConfig& config) {
    Core& core = platform.GetCore();
    VariableStore& vars = core.Variables();
    if (!vars.Find(u"ConIn", published::EFI_GLOBAL_VARIABLE))
      vars.Put(u"ConIn", published::EFI_GLOBAL_VARIABLE, kNvBsRt, ConsoleInputPath());
    if (!vars.Find(u"OsIndicationsSupported", published::EFI_GLOBAL_VARIABLE)) {
      std::vector<uint8_t> value(8);
      for (int i = 0; i < 8; ++i)
        value[static_cast<size_t>(i)] = static_cast<uint8_t>(kOsIndicationsSupported >> (8 * i));
      vars.Put(u"OsIndicationsSupported", published::EFI_GLOBAL_VARIABLE, kBsRt, value);
    }
    if (!vars.Find(u"SysPrepOrder", published::EFI_GLOBAL_VARIABLE) &&
        !vars.Find(u"SysPrep0000", published::EFI_GLOBAL_VARIABLE)) {
      vars.Put(u"SysPrep0000", published::EFI_GLOBAL_VARIABLE, kNvBsRt, DiagnosticsOption());
      vars.Put(u"SysPrepOrder", published::EFI_GLOBAL_VARIABLE, kNvBsRt, {0x00, 0x00});
    }
    if (!platform.Pcd().HasBool(PROVISIONING_RESTRICTION_PCD_TOKEN))
      platform.Pcd().SetBool(PROVISIONING_RESTRICTION_PCD_TOKEN, false);

    if (config.policy) InstallProvisioningPolicy(core, MakeProvisioningPolicy(config.policyFlags));
    recovery->Install(core);
    main->Install(core);
    text->Reset();
    EFI_HANDLE console = nullptr;
    if (config.graphicsConsole) {
      const auto same = [](const GraphicsResolution& a, const GraphicsResolution& b) {
        return a.width == b.width && a.height == b.height;
      };
      if (*graphics == nullptr || !std::equal((*graphics)->Modes().begin(), (*graphics)->Modes().end(),
                                              config.displayModes.begin(), config.displayModes.end(), same)) {
        *graphics = std::make_unique<GraphicsOutput>(config.displayModes, 0);
        (*graphics)->SetModeListener(
            [t = text.get()](GraphicsResolution r) { t->FollowResolution(r.width, r.height); });
      }
      (*graphics)->Reset();
      console = core.InstallProtocol(nullptr, published::EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, (*graphics)->Protocol());
      core.InstallProtocol(console, published::EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, text->Protocol());
      core.InstallProtocol(console, published::EFI_DEVICE_PATH_PROTOCOL_GUID, consolePath->data());
    } else {
      console = core.InstallProtocol(nullptr, published::EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, text->Protocol());
      core.InstallProtocol(console, published::EFI_DEVICE_PATH_PROTOCOL_GUID, serialPath->data());
    }
    ps2->Install(core);
    usb->Install(core);
    // The console output is the graphics console; console input stays whatever the board has.
    core.SetConsoles(core.SystemTable()->ConsoleInHandle, core.SystemTable()->ConIn, console, text->Protocol());
  };
  board.setup.push_back(setup);

  auto run = std::make_shared<ProvisioningRun>();
  board.steps[Phase::AllDriversConnected].push_back(ProvisioningCallerStep{[run](Platform& platform) {
    const ProvisioningBoardConfig* config = ProvisioningConfig(platform.GetBoard());
    if (config != nullptr && !config->caller) return;
    const PlatformStep request = RequestProvisioningStep(
        Phase::AllDriversConnected, config != nullptr ? config->request : kDefaultProvisioningRequest, run->calls);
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
    if (const ProvisioningBoardConfig* config = ProvisioningConfig(platform.GetBoard()); config && !config->caller)
      return;
    run->controllerCallsBefore = platform.GetCore().ControllerCalls().size();
    application(platform);
    run->controllerCallsAfter = platform.GetCore().ControllerCalls().size();
    run->displayProvisioning = ReadDisplayState(platform);
  }});

  // Once ready to boot has been signalled: what the clean-up put back.
  board.steps[Phase::ExitBootServices].push_back(
      [run](Platform& platform) { run->displayAfterReadyToBoot = ReadDisplayState(platform); });

  board.reports.push_back(ProvisioningReportContributor(run));
}

}  // namespace emu
