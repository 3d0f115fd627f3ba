// The default board: processors, MTRRs, host bridge, graphics aperture, large-window HOB and MP
// services for the board driver's ready-to-boot MTRR update (the "MTRRs" report section is in
// platform/areas/mtrr/mtrr_section.cpp).
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/areas/mtrr/mtrr_section.h"
#include "platform/boot/per_platform_state.h"
#include "platform/text/published_guids.h"

#include <memory>
#include <sstream>
#include <string>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/machine.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
#include "support/board_memory_map.h"

namespace emu {

const EFI_GUID kLargeWindowHobGuid = Guid("3b682d57-d402-40a6-b134-a0c4f6311d09");

namespace {

using nlohmann::json;

constexpr uint16_t kBoardVendorId = 0x7A5C;
constexpr uint16_t kHostBridgeDeviceId = 0x7A00;
constexpr uint16_t kGraphicsDeviceId = 0x7A60;

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kLowDramTop = 2 * kGiB;

uint64_t AddressBits(unsigned physicalAddressBits) {
  return (physicalAddressBits >= 64 ? ~0ull : (1ull << physicalAddressBits) - 1) & ~0xFFFull;
}

// The board's HOBs, holding the MTRR configuration by value so that it travels with copies of the
// board.
struct MtrrHobs {
  MtrrBoardConfig config;
  void operator()(HobListBuilder& hobs) const {
    if (config.largeWindowHob) {
      const uint8_t byte = *config.largeWindowHob;
      hobs.AddGuid(kLargeWindowHobGuid, &byte, 1);
    }
  }
};

const MtrrBoardConfig* ConfigOf(const Board& board) {
  for (const auto& add : board.hobs)
    if (const auto* hobs = add.target<MtrrHobs>()) return &hobs->config;
  return nullptr;
}

// What one platform holds: made afresh when the board is copied into a platform.
struct MtrrState {
  std::unique_ptr<MpServices> mp;  // of the current boot
  std::vector<MtrrRegisters> atReadyToBoot;
  bool devicesAttached = false;
  bool processorsAdded = false;
};

void ProgramMtrrs(Cpu& cpu, const MtrrRegisters& r, uint8_t variableCount) {
  cpu.SetMsr(kMsrMtrrDefaultType, r.defaultType);
  for (size_t i = 0; i < kFixedMtrrLayout.size(); ++i) cpu.SetMsr(kFixedMtrrLayout[i].msr, r.fixed[i]);
  for (uint32_t i = 0; i < variableCount; ++i) {
    const auto pair = i < r.variable.size() ? r.variable[i] : std::pair<uint64_t, uint64_t>{0, 0};
    cpu.SetMsr(kMsrMtrrPhysBase0 + 2 * i, pair.first);
    cpu.SetMsr(kMsrMtrrPhysBase0 + 2 * i + 1, pair.second);
  }
}

struct MtrrSetup {
  PerPlatformState<MtrrState> state;
  MtrrSetup() = default;

  void operator()(Platform& platform) const {
    const MtrrBoardConfig* config = ConfigOf(platform.GetBoard());
    if (config == nullptr) return;
    Machine& machine = platform.GetMachine();
    // The previous boot's service belongs to a core that is gone: drop it without touching it.
    state->mp.reset();
    state->atReadyToBoot.clear();
    if (!state->processorsAdded) {
      AddProcessors(machine, *config);
      state->processorsAdded = true;
    }
    // The pre-DXE phases program every processor the same way (after a reset, again).
    for (size_t i = 0; i < machine.CpuCount(); ++i) {
      auto other = config->processorMtrrs.find(i);
      ProgramMtrrs(machine.CpuAt(i), other != config->processorMtrrs.end() ? other->second : config->mtrrs,
                   config->variableMtrrCount);
    }
    if (!state->devicesAttached) {
      AttachDevices(machine.Pci(), *config);
      state->devicesAttached = true;
    }
    if (config->mpServices) {
      state->mp = std::make_unique<MpServices>(platform.GetCore(), machine, config->topology);
      for (size_t ap : config->disabledProcessors) state->mp->SetEnabled(ap, false);
      state->mp->Install();
    }
  }

  static void AddProcessors(Machine& machine, const MtrrBoardConfig& config) {
    // The model of every processor is the boot processor's: change it before the APs copy it.
    Cpu& bsp = machine.CpuAt(0);
    const uint64_t cap = bsp.Msr(kMsrMtrrCapability);
    const CpuidResult sizes = bsp.Cpuid(kCpuidAddressSizes, 0);
    if ((cap & 0xFF) != config.variableMtrrCount || (sizes.eax & 0xFF) != config.physicalAddressBits) {
      bsp.DefineMtrrs(config.variableMtrrCount, config.physicalAddressBits);
      bsp.SetCpuid(kCpuidAddressSizes,
                   {(sizes.eax & ~0xFFu) | (config.physicalAddressBits & 0xFF), sizes.ebx, sizes.ecx, sizes.edx});
    }
    for (size_t i = machine.CpuCount(); i < config.processorCount; ++i) machine.AddCpu(static_cast<uint32_t>(i));
  }

  static void AttachDevices(PciExpress& pci, const MtrrBoardConfig& config) {
    PciFunction& bridge = pci.Find(kHostBridgeAddress) != nullptr
                              ? *pci.Find(kHostBridgeAddress)
                              : pci.Attach(kHostBridgeAddress, kBoardVendorId, kHostBridgeDeviceId);
    bridge.SetClassCode(0x06, 0x00, 0x00);  // host bridge
    const uint64_t top = config.topOfUpperMemory | (config.topOfUpperMemoryLocked ? kTopOfUpperMemoryLock : 0);
    bridge.Set32(kTopOfUpperMemoryLow, static_cast<uint32_t>(top));
    bridge.Set32(kTopOfUpperMemoryHigh, static_cast<uint32_t>(top >> 32));
    // Once locked the pair ignores writes until the next reset.
    const uint32_t writable = config.topOfUpperMemoryLocked ? 0 : 0xFFFFFFFF;
    bridge.SetWritableMask(kTopOfUpperMemoryLow, 4, writable);
    bridge.SetWritableMask(kTopOfUpperMemoryHigh, 4, writable);

    if (!config.graphicsDevice) return;
    PciFunction& graphics = pci.Attach(kGraphicsAddress, kBoardVendorId, kGraphicsDeviceId);
    graphics.SetClassCode(0x03, 0x00, 0x00);  // VGA-compatible display controller
    const uint64_t bar = (config.apertureBase & ~0xFull) | kPciBarMemory64Prefetchable;
    graphics.Set32(kGraphicsApertureBar, static_cast<uint32_t>(bar));
    graphics.Set32(kGraphicsApertureBarHigh, static_cast<uint32_t>(bar >> 32));
    // Only the address bits above the size can be written: writing all ones and reading back
    // tells the size.
    const uint64_t sizeMask = ~(config.apertureSize - 1) & ~0xFull;
    graphics.SetWritableMask(kGraphicsApertureBar, 4, static_cast<uint32_t>(sizeMask));
    graphics.SetWritableMask(kGraphicsApertureBarHigh, 4, static_cast<uint32_t>(sizeMask >> 32));
  }
};

MtrrState* StateOf(Platform& platform) {
  for (auto& step : platform.GetBoard().setup)
    if (auto* setup = step.target<MtrrSetup>()) return setup->state.get();
  return nullptr;
}

// At the start of the ready-to-boot phase, before the signal reaches the drivers.
struct SnapshotAtReadyToBoot {
  void operator()(Platform& platform) const {
    MtrrState* state = StateOf(platform);
    if (state == nullptr) return;
    state->atReadyToBoot.clear();
    for (size_t i = 0; i < platform.GetMachine().CpuCount(); ++i)
      state->atReadyToBoot.push_back(ReadProcessorMtrrs(platform, i));
  }
};

}  // namespace

std::pair<uint64_t, uint64_t> VariableMtrrPair(uint64_t base, uint64_t length, uint8_t type,
                                               unsigned physicalAddressBits) {
  const uint64_t address = AddressBits(physicalAddressBits);
  return {(base & address) | type, (~(length - 1) & address) | kMtrrPhysMaskValid};
}

MtrrRegisters DefaultEarlyMtrrs(const MtrrBoardConfig& config) {
  MtrrRegisters r;
  r.physicalAddressBits = config.physicalAddressBits;
  r.defaultType = kMtrrDefaultEnable | kMtrrDefaultFixedEnable | kMtrrUc;
  // [0, 0xA0000) WB (0x250 and 0x258), [0xA0000, 0xC0000) UC (legacy video), [0xC0000, 0x100000) WP
  // (option ROM and firmware shadow).
  r.fixed = {FixedMtrrOfType(kMtrrWb), FixedMtrrOfType(kMtrrWb), FixedMtrrOfType(kMtrrUc)};
  for (size_t i = 3; i < r.fixed.size(); ++i) r.fixed[i] = FixedMtrrOfType(kMtrrWp);
  const unsigned bits = config.physicalAddressBits;
  // The aperture has no MTRR yet: the PCI bus driver places it during DXE, and the processor's
  // architectural protocol makes it WC when the board driver asks.
  r.variable = {VariableMtrrPair(0, kLowDramTop, kMtrrWb, bits),
                VariableMtrrPair(kFlashWindowBase, kFlashWindowLength, kMtrrWp, bits)};
  r.variable.resize(config.variableMtrrCount, {0, 0});
  return r;
}

MtrrBoardConfig* MtrrConfig(Board& board) { return const_cast<MtrrBoardConfig*>(ConfigOf(board)); }

MpServices* MpServicesOf(Platform& platform) {
  MtrrState* state = StateOf(platform);
  return state ? state->mp.get() : nullptr;
}

const std::vector<MtrrRegisters>& MtrrsAtReadyToBoot(Platform& platform) {
  static const std::vector<MtrrRegisters> kNone;
  MtrrState* state = StateOf(platform);
  return state ? state->atReadyToBoot : kNone;
}

MtrrRegisters ReadProcessorMtrrs(Platform& platform, size_t processor) {
  return ReadMtrrRegisters(platform.GetMachine().CpuAt(processor));
}

void AddMtrrDefaults(Board& board) {
  RegisterGuidName(kLargeWindowHobGuid, "LargeWindowHob");
  RegisterGuidName(published::EFI_MP_SERVICES_PROTOCOL_GUID, "EFI_MP_SERVICES_PROTOCOL");
  MtrrHobs hobs;
  hobs.config.mtrrs = DefaultEarlyMtrrs(hobs.config);
  board.hobs.push_back(hobs);
  board.setup.push_back(MtrrSetup{});
  board.steps[Phase::ReadyToBoot].push_back(SnapshotAtReadyToBoot{});
  board.reports.push_back(MtrrReportContributor());
}

}  // namespace emu
