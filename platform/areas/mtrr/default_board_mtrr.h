// The default board: what the board driver's ready-to-boot MTRR update works on. The processors
// (one package, 8 cores with 2 threads each, all of the boot processor's model), the MTRRs the
// pre-DXE phases leave on every processor, the host bridge's top-of-upper-usable-DRAM registers,
// the graphics device at bus 0 device 2 function 0 with its aperture BAR, the large-window HOB,
// and EFI_MP_SERVICES_PROTOCOL; and the "MTRRs" report section (every processor's MTRRs at the
// start of ready to boot and after the boot, with the memory map they give).
//
// Tests change the board through MtrrConfig(board) before booting it; after changing the graphics
// device or the counts, `config.mtrrs = DefaultEarlyMtrrs(config)` makes the MTRRs follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/areas/mtrr/memory_layout.h"
#include "platform/boot/board.h"
#include "platform/machine/mtrr_effective_map.h"
#include "platform/machine/pci_express.h"
#include "platform/services/mp_services.h"
#include "support/processor_registers.h"
#include "support/uefi/guid.h"
#include "support/board_memory_map.h"

namespace emu {

class Platform;

// The GUID-extension HOB an earlier phase leaves about the high PCI window; data byte 0 = 1 asks
// for [256 GiB, 512 GiB) to be uncached.
extern const EFI_GUID kLargeWindowHobGuid;

inline constexpr PciAddress kHostBridgeAddress{0, 0, 0, 0};
inline constexpr PciAddress kGraphicsAddress{0, 0, 2, 0};
// Host bridge: top of upper usable DRAM, low and high halves; bit 0 locks both.
inline constexpr uint16_t kTopOfUpperMemoryLow = 0xA8;
inline constexpr uint16_t kTopOfUpperMemoryHigh = 0xAC;
inline constexpr uint64_t kTopOfUpperMemoryLock = 1;
inline constexpr uint64_t kTopOfUpperMemoryMask = 0x7FFFF00000;  // bits 20-38
// Graphics: the aperture is the 64-bit prefetchable memory BAR at 0x18 (high half at 0x1C).
inline constexpr uint16_t kGraphicsApertureBar = 0x18;
inline constexpr uint16_t kGraphicsApertureBarHigh = 0x1C;
inline constexpr uint32_t kPciBarMemory64Prefetchable = 0x0C;  // bits 1-2 = 2 (64-bit), bit 3 prefetchable

// A fixed MTRR whose eight units all have `type`.
constexpr uint64_t FixedMtrrOfType(uint8_t type) { return 0x0101010101010101ull * type; }
// A variable MTRR pair for [base, base + length) of `type`; length a power of two, base aligned to it.
std::pair<uint64_t, uint64_t> VariableMtrrPair(uint64_t base, uint64_t length, uint8_t type,
                                               unsigned physicalAddressBits);

struct MtrrBoardConfig {
  // Processors: the machine's processor 0 and the APs added to it, APIC ids 0 to count - 1.
  size_t processorCount = 16;
  MpTopology topology;             // 2 threads per core, 8 cores per package
  uint8_t variableMtrrCount = 10;  // VCNT of every processor
  unsigned physicalAddressBits = 39;
  // What the earlier phases leave in every processor's MTRRs (variable: at most VCNT pairs; the
  // rest are left clear), and processors that differ from it.
  MtrrRegisters mtrrs;
  std::map<size_t, MtrrRegisters> processorMtrrs;

  // The DRAM: 16 GiB on two DIMMs, 2 GiB of it below 4 GiB and 14 GiB remapped above.
  MemoryLayout memory;
  // Host bridge: top of upper usable DRAM (bits 20-38 meaningful) and the lock bit.
  uint64_t topOfUpperMemory = 0x480000000;  // 18 GiB: the top of the DRAM remapped above 4 GiB
  bool topOfUpperMemoryLocked = true;

  // Graphics device at 0:2.0; absent reads all ones (vendor ID 0xFFFF).
  bool graphicsDevice = true;
  uint64_t apertureBase = 0x4000000000;  // 256 GiB
  uint64_t apertureSize = 0x10000000;    // 256 MiB

  // The large-window HOB's data byte; nullopt leaves the HOB out.
  std::optional<uint8_t> largeWindowHob = 0;

  bool mpServices = true;                  // EFI_MP_SERVICES_PROTOCOL installed
  std::vector<size_t> disabledProcessors;  // APs the MP services report disabled
};

// The default board's MTRRs: MTRRs and fixed MTRRs on, default UC; fixed: [0, 0xA0000) WB,
// [0xA0000, 0xC0000) UC, [0xC0000, 0x100000) WP; variable: [0, 2 GiB) WB, [0xFF000000, 4 GiB) WP;
// nothing above 4 GiB. The graphics aperture is left to the default type (UC): the processor's
// architectural protocol types it WC when the board driver asks, after PCI enumeration.
MtrrRegisters DefaultEarlyMtrrs(const MtrrBoardConfig& config);

// The MTRR configuration of a board that has the MTRR defaults, or null.
MtrrBoardConfig* MtrrConfig(Board& board);
// The MP services of the platform's current boot, or null (not installed).
MpServices* MpServicesOf(Platform& platform);
// Each processor's MTRRs as snapshotted at the start of ready to boot (empty before that phase).
const std::vector<MtrrRegisters>& MtrrsAtReadyToBoot(Platform& platform);
// The registers of one processor as they are now.
MtrrRegisters ReadProcessorMtrrs(Platform& platform, size_t processor);

// Adds this area's part of the default board: processors, MTRRs, host bridge, aperture, MP services.
void AddMtrrDefaults(Board& board);

}  // namespace emu
