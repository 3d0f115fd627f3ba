// The default board: the SMBIOS tables of the board and the components the SMBIOS records of the
// board driver are gathered from (the "SMBIOS" report section, its decoding and export are in
// platform/areas/smbios/smbios_section.cpp).
#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/areas/smbios/memory_records.h"
#include "platform/areas/smbios/smbios_section.h"
#include "platform/boot/per_platform_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/flash_controller.h"
#include "platform/machine/machine.h"
#include "platform/machine/register_block.h"
#include "platform/text/guid_names.h"
#include "platform/text/text_format.h"
#include "platform/services/smbios_service.h"

namespace emu {

const EFI_GUID kSmbiosRecordHobGuid = Guid("798e722e-15b2-4e13-8ae9-6ba30ff7f167");
const EFI_GUID kCacheInfoHobGuid = Guid("d805b74e-1460-4755-bb36-1e8c8ad678d7");
const EFI_GUID kProcessorInfoHobGuid = Guid("e6d73d92-ff56-4146-afac-1c18817d6871");

namespace {

constexpr uint16_t kBoardVendorId = 0x7A5C;
constexpr uint16_t kLanDeviceId = 0x0D4C;
constexpr uint16_t kFlashDeviceId = 0x0D23;
constexpr PciAddress kPlatformControllerAddress{0, 0, 31, 0};
constexpr PciAddress kFlashAddress{0, 0, 31, 5};
constexpr PciAddress kLanAddress{0, 0, 31, 6};

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
void Put64(std::vector<uint8_t>& v, size_t at, uint64_t x) {
  for (int i = 0; i < 8; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
// The board's HOBs, holding the SMBIOS configuration by value so that it travels with copies of
// the board.
struct SmbiosHobs {
  SmbiosBoardConfig config;
  void operator()(HobListBuilder& hobs) const {
    for (const auto& r : config.recordHobs) hobs.AddGuid(kSmbiosRecordHobGuid, r.data(), r.size());
    for (const auto& c : config.caches) {
      const auto bytes = c.Bytes();
      hobs.AddGuid(kCacheInfoHobGuid, bytes.data(), bytes.size());
    }
    for (const auto& p : config.processors) {
      const auto bytes = p.Bytes();
      hobs.AddGuid(kProcessorInfoHobGuid, bytes.data(), bytes.size());
    }
    for (const auto& h : config.extraHobs) {
      if (!h.exact) {
        hobs.AddGuid(h.name, h.data.data(), h.data.size());
        continue;
      }
      std::vector<uint8_t> raw(sizeof(EFI_HOB_GUID_TYPE), 0);
      const uint16_t length = static_cast<uint16_t>(raw.size() + h.data.size());
      Put16(raw, 0, EFI_HOB_TYPE_GUID_EXTENSION);
      Put16(raw, 2, length);
      std::memcpy(&raw[8], &h.name, sizeof(EFI_GUID));
      raw.insert(raw.end(), h.data.begin(), h.data.end());
      hobs.AddRawBytes(raw.data(), raw.size());
    }
  }
};

const SmbiosBoardConfig* ConfigOf(const Board& board) {
  for (const auto& add : board.hobs)
    if (const auto* hobs = add.target<SmbiosHobs>()) return &hobs->config;
  return nullptr;
}

// What one platform holds for the SMBIOS side: made afresh when the board is copied into a
// platform, so that two platforms never share devices or services.
struct SmbiosState {
  std::unique_ptr<SmbiosService> service;  // of the current boot
  std::unique_ptr<RegisterBlock> lanPresence;
  bool devicesMapped = false;
};

struct SmbiosSetup {
  PerPlatformState<SmbiosState> state;
  SmbiosSetup() = default;

  void operator()(Platform& platform) const {
    const SmbiosBoardConfig* config = ConfigOf(platform.GetBoard());
    if (config == nullptr) return;
    Core& core = platform.GetCore();
    // The previous boot's service belongs to a core that is gone: drop it without touching it.
    state->service.reset();
    if (config->smbiosProtocol) {
      state->service = std::make_unique<SmbiosService>(core, config->majorVersion, config->minorVersion);
      for (const auto& r : config->earlierRecords) state->service->AddHost(r);
      // The memory initialization's records of the board's DRAM, unless the earlier records given
      // describe the memory themselves (a board taken from a machine brings the machine's own).
      const bool memoryGiven =
          std::any_of(config->earlierRecords.begin(), config->earlierRecords.end(),
                      [](const auto& r) { return !r.empty() && (r[0] == 16 || r[0] == 17 || r[0] == 19); });
      const MtrrBoardConfig* mtrr = MtrrConfig(platform.GetBoard());
      if (mtrr != nullptr && !memoryGiven) AddMemoryRecords(*state->service, mtrr->memory);
    }
    if (!state->devicesMapped) {
      MapDevices(platform.GetMachine(), *config);
      state->devicesMapped = true;
    } else if (state->lanPresence) {
      state->lanPresence->Reset();
    }
  }

  void MapDevices(Machine& machine, const SmbiosBoardConfig& config) const {
    PciExpress& pci = machine.Pci();
    if (pci.Find(kPlatformControllerAddress) == nullptr)
      pci.Attach(kPlatformControllerAddress, kBoardVendorId, config.platformControllerDeviceId);
    else
      pci.Find(kPlatformControllerAddress)->Set16(kPciDeviceId, config.platformControllerDeviceId);
    if (config.flashController) {
      auto& flash = static_cast<FlashController&>(
          pci.Attach(kFlashAddress, std::make_unique<FlashController>(kBoardVendorId, kFlashDeviceId,
                                                                      kFlashControllerBarBase, config.flashLanRegion)));
      (void)machine.MapMmio(kFlashControllerBarBase, kFlashControllerWindowSize, &flash.Window());
    }
    if (config.lanController) {
      auto& lan = static_cast<LanController&>(pci.Attach(
          kLanAddress,
          std::make_unique<LanController>(kBoardVendorId, kLanDeviceId, kLanWindowBase, config.phyRevision)));
      lan.SetFault(config.phyFault);
      (void)machine.MapMmio(kLanWindowBase, kLanWindowSize, &lan.Window());
    }
    state->lanPresence = std::make_unique<RegisterBlock>(4);
    state->lanPresence->SetPowerOn(0, 4, config.lanDisabledStrap ? 1 : 0);
    (void)machine.MapMmio(kLanPresenceRegister, 4, state->lanPresence.get());
  }
};

// The components whose protocols appear during the boot, at the configured phase.
struct SmbiosComponents {
  Phase phase;
  void operator()(Platform& platform) const {
    const SmbiosBoardConfig* config = ConfigOf(platform.GetBoard());
    if (config == nullptr || config->componentsPhase != phase) return;
    Core& core = platform.GetCore();
    if (config->networkBootAgent) InstallNetworkBootAgent(core, config->agent);
    if (config->graphicsDriver) InstallGraphicsDriverVersion(core, config->graphics);
  }
};

// The strings behind a formatted area: each NUL-terminated, the set ended by a second NUL (a
// record without strings ends in two NULs).
void AppendStringSet(std::vector<uint8_t>& v, const std::vector<std::string>& strings) {
  for (const auto& s : strings) {
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
  }
  if (strings.empty()) v.push_back(0);
  v.push_back(0);
}

}  // namespace

std::vector<uint8_t> CacheHob::Bytes() const {
  std::vector<uint8_t> v(0x1B, 0);
  Put16(v, 0x00, socket);
  v[0x04] = designation;
  Put16(v, 0x05, configuration);
  Put16(v, 0x07, maximumSize);
  Put16(v, 0x09, installedSize);
  Put16(v, 0x0B, supportedSram);
  Put16(v, 0x0D, currentSram);
  v[0x0F] = speed;
  v[0x10] = errorCorrection;
  v[0x11] = systemType;
  v[0x12] = associativity;
  Put32(v, 0x13, maximumSize2);
  Put32(v, 0x17, installedSize2);
  AppendStringSet(v, strings);
  return v;
}

std::vector<uint8_t> ProcessorHob::Bytes() const {
  std::vector<uint8_t> v(0x22, 0);
  Put16(v, 0x02, socket);
  v[0x04] = type;
  Put16(v, 0x05, family);
  v[0x07] = manufacturerFirst;
  Put64(v, 0x08, id);
  v[0x10] = versionFirst;
  v[0x11] = voltage;
  Put16(v, 0x12, externalClock);
  Put16(v, 0x14, maxSpeed);
  Put16(v, 0x16, currentSpeed);
  v[0x18] = status;
  v[0x19] = upgrade;
  Put16(v, 0x1A, cores);
  Put16(v, 0x1C, enabled);
  Put16(v, 0x1E, threads);
  Put16(v, 0x20, characteristics);
  v.insert(v.end(), first.begin(), first.end());
  v.push_back(0);
  v.insert(v.end(), second.begin(), second.end());
  v.push_back(0);
  return v;
}

std::vector<uint8_t> SmbiosStructure(const std::vector<uint8_t>& formatted, const std::vector<std::string>& strings) {
  std::vector<uint8_t> v = formatted;
  v[1] = static_cast<uint8_t>(formatted.size());
  AppendStringSet(v, strings);
  return v;
}

std::vector<uint8_t> DefaultBiosInformationRecord() {
  std::vector<uint8_t> f(0x1A, 0);
  f[0] = 0;
  f[0x04] = 1;  // vendor
  f[0x05] = 2;  // version
  Put16(f, 0x06, 0xF000);
  f[0x08] = 3;                            // release date
  f[0x09] = 0xFF;                         // see the extended size
  Put64(f, 0x0A, 0x0000000000099880ull);  // PCI, upgradeable, shadowing, boot from CD, selectable boot, EDD
  f[0x12] = 0x03;                         // ACPI, USB legacy
  f[0x13] = 0x0D;                         // BBS boot devices, targeted content distribution, UEFI
  f[0x14] = 5;
  f[0x15] = 27;
  f[0x16] = 1;  // embedded controller firmware 1.23
  f[0x17] = 23;
  Put16(f, 0x18, 32);  // 32 MiB
  return SmbiosStructure(f, {"Board Firmware", "BF.0527.2026", "11/30/2026"});
}

std::vector<uint8_t> DefaultSystemInformationRecord() {
  std::vector<uint8_t> f(0x1B, 0);
  f[0] = 1;
  f[0x04] = 1;
  f[0x05] = 2;
  f[0x06] = 3;
  f[0x07] = 4;
  const uint8_t uuid[16] = {0x3c, 0x1e, 0x7a, 0x52, 0x9b, 0x04, 0x4d, 0x11,
                            0x8e, 0x61, 0x2f, 0x90, 0xd4, 0xa7, 0x33, 0x58};
  std::memcpy(&f[0x08], uuid, sizeof uuid);
  f[0x18] = 6;  // power switch
  f[0x19] = 5;
  f[0x1A] = 6;
  return SmbiosStructure(f, {"Board Maker", "Desktop Board", "1.0", "SN-000184", "SKU-1", "Desktop"});
}

std::vector<CacheHob> DefaultCacheHobs(uint16_t socket) {
  // Enabled (bit 7), internal, not socketed, write-back (bits 8-9 = 1), level in bits 0-2.
  auto cache = [socket](uint16_t level, uint16_t sizeKiB, uint8_t ecc, uint8_t type, uint8_t ways, const char* name) {
    CacheHob c;
    c.socket = socket;
    c.designation = 1;
    c.configuration = static_cast<uint16_t>(0x0180 | (level - 1));
    c.maximumSize = c.installedSize = sizeKiB;
    c.maximumSize2 = c.installedSize2 = sizeKiB;
    c.speed = 0;
    c.errorCorrection = ecc;
    c.systemType = type;
    c.associativity = ways;
    c.strings = {name};
    return c;
  };
  return {cache(1, 640, 0x04, 0x05, 0x07, "L1 Cache"), cache(2, 10240, 0x05, 0x05, 0x08, "L2 Cache"),
          cache(3, 24576, 0x06, 0x05, 0x09, "L3 Cache")};
}

ProcessorHob DefaultProcessorHob(uint16_t socket) {
  ProcessorHob p;
  p.socket = socket;
  p.type = 3;
  p.family = 0x01;  // other
  p.manufacturerFirst = 1;
  p.id = 0x1FABFBFF00050F41ull;
  p.voltage = 0x8B;  // 1.1 V
  p.externalClock = 100;
  p.maxSpeed = 4800;
  p.currentSpeed = 3200;
  p.status = 0x41;  // populated, enabled
  p.upgrade = 0x01;
  p.cores = p.enabled = 8;
  p.threads = 16;
  p.characteristics = 0x00FC;  // 64-bit, multi-core, threads, NX, virtualization, power control
  p.first = "Board Processor Maker";
  p.second = "x86-64 Processor @ 3.20GHz";
  return p;
}

SmbiosBoardConfig* SmbiosConfig(Board& board) { return const_cast<SmbiosBoardConfig*>(ConfigOf(board)); }

SmbiosService* SmbiosServiceOf(Platform& platform) {
  for (auto& step : platform.GetBoard().setup)
    if (auto* setup = step.target<SmbiosSetup>()) return setup->state->service.get();
  return nullptr;
}

LanController* LanControllerOf(Platform& platform) {
  return dynamic_cast<LanController*>(platform.GetMachine().Pci().Find(kLanAddress));
}

void AddSmbiosDefaults(Board& board) {
  RegisterGuidName(kSmbiosRecordHobGuid, "SmbiosRecordHob");
  RegisterGuidName(kCacheInfoHobGuid, "CacheInfoHob");
  RegisterGuidName(kProcessorInfoHobGuid, "ProcessorInfoHob");
  SmbiosHobs hobs;
  hobs.config.earlierRecords = {DefaultBiosInformationRecord(), DefaultSystemInformationRecord()};
  hobs.config.caches = DefaultCacheHobs(0);
  hobs.config.processors = {DefaultProcessorHob(0)};
  board.hobs.push_back(hobs);
  board.setup.push_back(SmbiosSetup{});
  for (Phase phase : kAllPhases) board.steps[phase].push_back(SmbiosComponents{phase});
  board.reports.push_back(SmbiosReportContributor());
}

}  // namespace emu
