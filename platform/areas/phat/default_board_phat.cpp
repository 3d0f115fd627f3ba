// The default board: the ACPI and firmware performance tables, and the components whose version
// and health information the board driver gathers into the platform health assessment table.
#include "platform/areas/phat/default_board_phat.h"
#include "platform/boot/per_platform_state.h"

#include <cstring>
#include <memory>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/text/published_guids.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/text/guid_names.h"
#include "platform/areas/phat/phat_report.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/firmware_performance.h"
#include "support/uefi/capsule_report.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/runtime_services.h"

namespace emu {

const EFI_GUID kSystemFirmwareImageType = Guid("6b3c2a50-41d7-4f2a-9c11-5e08a43d7219");
const EFI_GUID kEcFirmwareImageType = Guid("0c7e1d94-8a3b-4b65-b20f-316dc857e40a");

namespace {

constexpr EFI_VARIABLE_ATTRIBUTES kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr EFI_VARIABLE_ATTRIBUTES kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

// Components and devices of the default board.
const EFI_GUID kMicrocodeComponent = Guid("2f1c7a4e-0b6d-4c3a-8e55-19d06a3b7c21");
const EFI_GUID kMemoryInitComponent = Guid("9a6e0d13-54c2-47b8-a13f-62e40b9d185c");
const EFI_GUID kGraphicsRomComponent = Guid("4d8b2f61-7e0a-4a19-b56c-03f29e41d788");
const EFI_GUID kNetworkRomComponent = Guid("c13a5e70-2d94-4f0b-967e-a8153c620fd4");
const EFI_GUID kStorageSignature = Guid("58e2c6b1-3f07-4d9a-824b-e16a0c93572e");
const EFI_GUID kEcSignature = Guid("e7a40b25-6c18-4e73-9d02-4fb861a53e90");
const EFI_GUID kSensorSignature = Guid("1b9f4d38-a265-4c0e-b791-2c5ed0846f13");
const EFI_GUID kSensorHubVendor = Guid("7c2e9a06-51bd-4f38-a460-9b17e32d85c1");
constexpr uint32_t kProducerBoard = 0x4452424D;  // "MBRD"

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) { std::memcpy(&v[at], &x, 2); }

void AppendElement(std::vector<uint8_t>& v, const VersionElement& e) {
  EFI_ACPI_PHAT_VERSION_ELEMENT raw{e.componentId, e.version, e.producerId};
  const auto* p = reinterpret_cast<const uint8_t*>(&raw);
  v.insert(v.end(), p, p + sizeof raw);
}

struct PhatHobs {
  PhatBoardConfig config;
  void operator()(HobListBuilder& hobs) const {
    for (const auto& data : config.versionHobs)
      hobs.AddGuid(published::PHAT_VERSION_HOB_GUID, data.data(), data.size());
  }
};

const PhatBoardConfig* ConfigOf(const Board& board) {
  for (const auto& add : board.hobs)
    if (const auto* hobs = add.target<PhatHobs>()) return &hobs->config;
  return nullptr;
}

struct PhatState {
  std::unique_ptr<AcpiTableService> acpi;
  std::unique_ptr<FirmwarePerformance> performance;
  // The devices' descriptions stay alive as long as the core that calls into them.
  std::vector<AdapterDevice> adapters;
  std::vector<FmpDevice> fmps;
  std::vector<EFI_HANDLE> handles;
};

struct PhatSetup {
  PerPlatformState<PhatState> state;
  PhatSetup() = default;

  void operator()(Platform& platform) const {
    const PhatBoardConfig* config = ConfigOf(platform.GetBoard());
    if (config == nullptr) return;
    Core& core = platform.GetCore();
    // The previous boot's services belong to a core that is gone: drop them without touching it.
    state->performance.reset();
    state->acpi.reset();
    state->handles.clear();
    state->acpi = std::make_unique<AcpiTableService>(core, config->acpi);
    state->acpi->SetPhaseLabel("platform set-up");
    if (config->fpdt)
      state->performance =
          std::make_unique<FirmwarePerformance>(core, platform.GetMachine(), *state->acpi, config->fpdtLength);
    state->adapters = config->adapters;
    state->fmps = config->fmps;
    for (const auto& device : state->adapters) state->handles.push_back(InstallAdapterDevice(core, device));
    for (const auto& device : state->fmps) InstallFmpDevice(core, device);

    VariableStore& vars = core.Variables();
    for (const auto& capsule : config->capsules) {
      const char16_t hex[] = u"0123456789ABCDEF";
      std::u16string text = u"Capsule";
      for (int shift = 12; shift >= 0; shift -= 4) text.push_back(hex[(capsule.index >> shift) & 0xF]);
      vars.Put(text, published::EFI_CAPSULE_REPORT_GUID, kNvBsRt, CapsuleResultBytes(capsule));
    }
    if (!config->capsuleLast.empty())
      vars.Put(u"CapsuleLast", published::EFI_CAPSULE_REPORT_GUID, kNvBsRt, config->capsuleLast);
    // Created once, by the board's health component; later boots keep what the driver wrote.
    if (!config->motherBoardHealth.empty() &&
        !vars.Find(u"MotherBoardHealth", published::MOTHER_BOARD_HEALTH_VARIABLE_GUID))
      vars.Put(u"MotherBoardHealth", published::MOTHER_BOARD_HEALTH_VARIABLE_GUID, kNvBsRt, config->motherBoardHealth);
  }
};

// At the start of each phase: the ACPI calls are labelled with it; the late component signals the
// refresh group; the loader starts at ExitBootServices; a slow boot spends its time connecting.
struct PhatPhaseStep {
  Phase phase;
  void operator()(Platform& platform) const;
};

PhatState* StateOf(Platform& platform) {
  for (auto& step : platform.GetBoard().setup)
    if (auto* setup = step.target<PhatSetup>()) return setup->state.get();
  return nullptr;
}

void PhatPhaseStep::operator()(Platform& platform) const {
  const PhatBoardConfig* config = ConfigOf(platform.GetBoard());
  PhatState* state = StateOf(platform);
  if (config == nullptr || state == nullptr) return;
  if (state->acpi) state->acpi->SetPhaseLabel(PhaseName(phase));
  if (phase == Phase::Connect) {
    auto slow = config->slowBootNs.find(platform.BootNumber());
    if (slow != config->slowBootNs.end()) platform.GetMachine().Clock().Advance(slow->second);
  }
  if (auto it = config->refreshSignals.find(phase); it != config->refreshSignals.end()) {
    if (state->acpi) state->acpi->SetPhaseLabel(std::string(PhaseName(phase)) + " (refresh)");
    for (int i = 0; i < it->second; ++i)
      platform.GetCore().RunAs("PlatformHealthAgent",
                               [&] { platform.GetCore().SignalEventGroup(published::PHAT_REFRESH_GROUP_GUID); });
    if (state->acpi) state->acpi->SetPhaseLabel(PhaseName(phase));
  }
  if (phase == Phase::ExitBootServices && state->performance) {
    auto start = config->loaderStartNs.find(platform.BootNumber());
    state->performance->LoaderStarted(start != config->loaderStartNs.end() ? start->second : 0);
  }
}

}  // namespace

std::vector<uint8_t> VersionHobData(const std::vector<VersionElement>& elements) {
  std::vector<uint8_t> v(27, 0);
  for (const auto& e : elements) AppendElement(v, e);
  Put16(v, 2, static_cast<uint16_t>(v.size()));
  return v;
}

std::vector<uint8_t> VersionBlock(const std::vector<VersionElement>& elements, std::optional<uint16_t> count) {
  std::vector<uint8_t> v(16, 0);
  Put16(v, 8, count ? *count : static_cast<uint16_t>(elements.size()));
  for (const auto& e : elements) AppendElement(v, e);
  return v;
}

std::vector<uint8_t> HealthBlock(uint8_t amHealthy, const EFI_GUID& signature, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> v(28, 0);
  v[3] = amHealthy;
  std::memcpy(&v[4], &signature, sizeof signature);
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

std::vector<uint8_t> BoardHealthBlock(uint8_t amHealthy) {
  std::vector<uint8_t> data(kBoardHealthFieldsSize + kFirmwareUpdateEntrySize, 0);
  data[0] = 0x01;  // the board's own status byte, left as it is
  return HealthBlock(amHealthy, published::BOARD_HEALTH_INFO_TYPE_GUID, data);
}

std::vector<uint8_t> CapsuleResultBytes(const CapsuleResult& result) {
  if (result.raw) return *result.raw;
  std::vector<uint8_t> v(sizeof(EFI_CAPSULE_RESULT_VARIABLE_HEADER) + sizeof(EFI_CAPSULE_RESULT_VARIABLE_FMP), 0);
  EFI_CAPSULE_RESULT_VARIABLE_HEADER header{};
  header.VariableTotalSize = static_cast<uint32_t>(v.size());
  header.CapsuleProcessed = result.processed;
  header.CapsuleStatus = result.status;
  std::memcpy(v.data(), &header, sizeof header);
  EFI_CAPSULE_RESULT_VARIABLE_FMP fmp{};
  fmp.Version = 1;
  fmp.UpdateImageIndex = 1;
  fmp.UpdateImageTypeId = result.imageTypeId;
  std::memcpy(v.data() + sizeof header, &fmp, sizeof fmp);
  return v;
}

std::vector<uint8_t> Utf16Bytes(const std::u16string& text, bool withNul) {
  std::vector<uint8_t> v;
  for (char16_t c : text) {
    v.push_back(static_cast<uint8_t>(c));
    v.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (withNul) v.insert(v.end(), {0, 0});
  return v;
}

std::vector<AdapterDevice> DefaultPhatAdapters() {
  std::vector<AdapterDevice> out;
  AdapterDevice board;
  board.name = "BoardHealthDxe";
  board.devicePath = DevicePathBuilder().PciRoot(0).Bytes();
  board.blocks = {{published::BOARD_HEALTH_INFO_TYPE_GUID, BoardHealthBlock(1)}};
  out.push_back(board);

  AdapterDevice graphics;
  graphics.name = "GraphicsOptionRom";
  graphics.devicePath = DevicePathBuilder().PciRoot(0).Pci(2, 0).Bytes();
  graphics.blocks = {{published::PHAT_VERSION_INFO_TYPE_GUID,
                      VersionBlock({{kGraphicsRomComponent, 0x0000001500041040ull, kProducerBoard},
                                    {kNetworkRomComponent, 0x0000000100070002ull, kProducerBoard}})}};
  out.push_back(graphics);

  AdapterDevice storage;
  storage.name = "NvmeHealthDxe";
  storage.devicePath = DevicePathBuilder().PciRoot(0).Pci(0x1D, 0).Bytes();
  storage.blocks = {
      {published::DEVICE_HEALTH_INFO_TYPE_A_GUID, HealthBlock(1, kStorageSignature, {0x00, 0x64, 0x00, 0x00})}};
  out.push_back(storage);

  AdapterDevice ec;
  ec.name = "EcHealthDxe";
  ec.devicePath = DevicePathBuilder().MemoryMapped(EfiMemoryMappedIO, 0xFE0B0000, 0xFE0BFFFF).Bytes();
  // The embedded controller reports a failed fan-speed sensor: errors found.
  ec.blocks = {
      {published::DEVICE_HEALTH_INFO_TYPE_B_GUID, HealthBlock(0, kEcSignature, {0x02, 0x00, 0x17, 0x80, 0x00, 0x00})}};
  out.push_back(ec);

  AdapterDevice sensor;
  sensor.name = "SensorHubDxe";
  std::vector<uint8_t> vendor(reinterpret_cast<const uint8_t*>(&kSensorHubVendor),
                              reinterpret_cast<const uint8_t*>(&kSensorHubVendor) + 16);
  sensor.devicePath = DevicePathBuilder().Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, vendor).Bytes();
  sensor.blocks = {{published::DEVICE_HEALTH_INFO_TYPE_C_GUID, HealthBlock(1, kSensorSignature)}};
  out.push_back(sensor);
  return out;
}

std::vector<FmpDevice> DefaultFmpDevices() {
  FmpDevice system;
  system.name = "SystemFirmwareUpdateDxe";
  system.imageTypeId = kSystemFirmwareImageType;
  system.version = 0x0527;
  system.packageVersionName = u"BF.0527.2026";
  FmpDevice ec;
  ec.name = "EcFirmwareUpdateDxe";
  ec.imageTypeId = kEcFirmwareImageType;
  ec.version = 0x0117;
  ec.packageVersionName = u"EC 1.23";
  return {system, ec};
}

PhatBoardConfig* PhatConfig(Board& board) { return const_cast<PhatBoardConfig*>(ConfigOf(board)); }

AcpiTableService* AcpiServiceOf(Platform& platform) {
  PhatState* state = StateOf(platform);
  return state ? state->acpi.get() : nullptr;
}

FirmwarePerformance* PerformanceOf(Platform& platform) {
  PhatState* state = StateOf(platform);
  return state ? state->performance.get() : nullptr;
}

std::vector<EFI_HANDLE> PhatAdapterHandles(Platform& platform) {
  PhatState* state = StateOf(platform);
  return state ? state->handles : std::vector<EFI_HANDLE>{};
}

void AddPhatDefaults(Board& board) {
  RegisterGuidName(published::PHAT_VERSION_HOB_GUID, "PhatVersionHob");
  RegisterGuidName(published::PHAT_REFRESH_GROUP_GUID, "PHAT_REFRESH_GROUP");
  RegisterGuidName(published::MOTHER_BOARD_HEALTH_VARIABLE_GUID, "MotherBoardHealthVariable");
  RegisterGuidName(published::EFI_CAPSULE_REPORT_GUID, "EFI_CAPSULE_REPORT");
  RegisterGuidName(kSystemFirmwareImageType, "SystemFirmwareImage");
  RegisterGuidName(kEcFirmwareImageType, "EcFirmwareImage");
  PhatHobs hobs;
  PhatBoardConfig& c = hobs.config;
  c.versionHobs = {VersionHobData({{kMicrocodeComponent, 0x00000000000000B4ull, kProducerBoard},
                                   {kMemoryInitComponent, 0x0000000200110005ull, kProducerBoard}})};
  c.adapters = DefaultPhatAdapters();
  c.fmps = DefaultFmpDevices();
  const EFI_TIME systemUpdate{2026, 11, 30, 9, 41, 7, 0, 0, 0, 0, 0};
  const EFI_TIME ecFailed{2026, 12, 2, 14, 5, 0, 0, 0, 0, 0, 0};
  const EFI_TIME ecUpdate{2026, 12, 3, 8, 12, 55, 0, 0, 0, 0, 0};
  c.capsules = {{0, kSystemFirmwareImageType, systemUpdate, EFI_SUCCESS, {}},
                {1, kEcFirmwareImageType, ecFailed, EFI_DEVICE_ERROR, {}},
                {2, kEcFirmwareImageType, ecUpdate, EFI_SUCCESS, {}}};
  c.capsuleLast = Utf16Bytes(u"Capsule0002");
  // On the third boot a disk spins up slowly: that boot takes well over the average.
  c.slowBootNs = {{3, 150000000}};
  board.hobs.push_back(hobs);
  board.setup.push_back(PhatSetup{});
  for (Phase phase : kAllPhases) board.steps[phase].push_back(PhatPhaseStep{phase});
  board.reports.push_back(PhatReportContributor());
}

}  // namespace emu
