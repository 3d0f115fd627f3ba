// The processor driver's own MTRR layout: how it gives one address range one memory type in the
// MTRRs it reads from the boot processor. It is a board CPU driver's small layout, nothing like a
// search: either the new range is laid over the MTRRs found (those inside the range are freed, the
// others kept where the processor's rules for overlapping MTRRs give the range its new type), or
// the memory map the MTRRs give is laid out again from scratch, each run of a type other than the
// default type as power-of-two blocks; whichever needs fewer variable MTRRs is taken. Below 1 MiB,
// with the fixed MTRRs on, the fixed units are typed (whole units only).
//
// The registers are those of the Intel 64 and IA-32 Architectures Software Developer's Manual,
// Volume 3A, "Memory Type Range Registers (MTRRs)" (MTRRcap, MTRRdefType, IA32_MTRR_PHYSBASEn /
// PHYSMASKn, the fixed-range MTRRs), and its rule for overlapping variable ranges ("MTRR
// Precedences"): one type if all agree, UC if any is UC, WT for WT with WB, undefined otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/uefi/base.h"

namespace emu {

namespace cpu_mtrr {
inline constexpr uint32_t kCapabilityMsr = 0xFE;    // MTRRcap: VCNT (bits 0-7), FIX (8), WC (10)
inline constexpr uint32_t kDefaultTypeMsr = 0x2FF;  // MTRRdefType: type (bits 0-7), FE (10), E (11)
inline constexpr uint32_t kPhysBase0Msr = 0x200;    // PHYSBASEn = 0x200 + 2n, PHYSMASKn = 0x201 + 2n
inline constexpr std::array<uint32_t, 11> kFixedMsrs = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A,
                                                        0x26B, 0x26C, 0x26D, 0x26E, 0x26F};
inline constexpr uint64_t kCapabilityVariableCount = 0xFF, kCapabilityFixed = 1ull << 8,
                          kCapabilityWriteCombining = 1ull << 10;
inline constexpr uint64_t kDefaultFixedEnable = 1ull << 10, kDefaultEnable = 1ull << 11;
inline constexpr uint64_t kMaskValid = 1ull << 11;
inline constexpr uint64_t kFixedRangeEnd = 0x100000;
// The memory types an MTRR holds.
inline constexpr uint8_t kUc = 0, kWc = 1, kWt = 4, kWp = 5, kWb = 6;
}  // namespace cpu_mtrr

// The MTRRs of one processor as the driver reads them.
struct CpuMtrrs {
  uint64_t capability = 0;
  uint64_t defaultType = 0;
  std::array<uint64_t, 11> fixed{};
  std::vector<std::pair<uint64_t, uint64_t>> variable;  // VCNT (base, mask) pairs
  unsigned physicalAddressBits = 36;
  bool operator==(const CpuMtrrs&) const = default;
};

// What the driver makes of one request.
struct CpuMtrrPlan {
  EFI_STATUS status = EFI_SUCCESS;        // EFI_UNSUPPORTED, EFI_OUT_OF_RESOURCES, or success
  std::string reason;                     // why it refused
  CpuMtrrs next;                          // the registers to write (as read when nothing changes)
  std::vector<uint32_t> variableWritten;  // the variable pairs that change, by index
  std::vector<uint32_t> fixedWritten;     // the fixed MTRRs that change, by index
  bool relaidOut = false;                 // the map was laid out again from scratch
};

// Gives [base, base + length) the memory type `type` (one of cpu_mtrr::kUc ... kWb) in `current`.
// EFI_UNSUPPORTED: no MTRRs, WC without the capability, base or length not 4 KiB aligned, the end
// beyond the physical address width, below 1 MiB a piece of a fixed unit, or variable MTRRs the
// layout cannot read (a mask that is not contiguous, overlaps whose type is undefined).
// EFI_OUT_OF_RESOURCES: the range needs more variable MTRRs than the processor has.
CpuMtrrPlan PlanMtrrMemoryType(const CpuMtrrs& current, uint64_t base, uint64_t length, uint8_t type);

}  // namespace emu
