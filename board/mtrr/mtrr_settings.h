// The processor's memory-type range registers: reading and writing complete MTRR settings, and
// changing the memory type of one address range, either in a settings structure in memory or in
// the registers of the running processor (then with the processor's protocol for changing MTRRs:
// interrupts off, caches disabled and flushed, MTRRs off while they are written).
#pragma once

#include <stddef.h>

#include "board/mtrr/mtrr_layout.h"
#include "support/processor_registers.h"
#include "support/uefi/base.h"

// Room of the memory maps built from MTRRs, and the scratch of the layout search.
inline constexpr UINT32 kMtrrMemoryMapCapacity = 66;
inline constexpr UINT32 kMtrrScratchSize = 16384;

// One variable MTRR as its two register values.
struct MtrrVariablePair {
  UINT64 Base;  // PHYSBASE: physical base (bits 12 and up), type (bits 0-7)
  UINT64 Mask;  // PHYSMASK: address mask (bits 12 and up), valid (bit 11)
};
static_assert(sizeof(MtrrVariablePair) == 16);

// Complete MTRR settings of one processor; also what every processor is handed at ready to boot.
struct MtrrSettings {
  UINT64 Fixed[11];                // fixed MTRR values, in FixedMtrrTable order
  MtrrVariablePair Variables[32];  // variable pairs; only the first VCNT are used
  UINT64 DefaultType;              // MSR 0x2FF value
};
static_assert(sizeof(MtrrSettings) == 608);
static_assert(offsetof(MtrrSettings, Fixed) == 0);
static_assert(offsetof(MtrrSettings, Variables) == 88);
static_assert(offsetof(MtrrSettings, DefaultType) == 600);

// What BeginMtrrChange saves and EndMtrrChange restores.
struct MtrrChangeContext {
  bool InterruptsWereEnabled;  // RFLAGS.IF before the change
  UINT64 Cr4;                  // CR4 before the change
};

// One fixed MTRR: its MSR, the first address it types and the size of each of its 8 units.
struct FixedMtrrEntry {
  UINT32 Msr;
  UINT32 Base;
  UINT32 UnitSize;
};
static_assert(sizeof(FixedMtrrEntry) == 12);
extern const FixedMtrrEntry FixedMtrrTable[11];

// CPUID reports MTRRs and the capability MSR reports fixed MTRRs and at least one variable pair.
bool HasMtrrSupport();

// With MTRR support: the 11 fixed MTRRs, the first VCNT variable pairs and the default type into
// `settings`. Returns `settings`.
MtrrSettings* ReadAllMtrrs(MtrrSettings* settings);

// With MTRR support: writes `settings` into the running processor's registers within
// BeginMtrrChange / EndMtrrChange (no enable step; the default type is written as stored).
void WriteAllMtrrs(const MtrrSettings* settings);

// Gives [base, base + length) the memory type `type` in `settings`, or, when `settings` is null,
// in the running processor's registers. EFI_UNSUPPORTED: no MTRRs, base or end not 4 KiB aligned
// (the end may be the top of the address space), the end outside the address space, or below 1 MiB
// a piece not on a fixed-MTRR unit boundary. EFI_INVALID_PARAMETER: length 0 or an invalid type.
// EFI_OUT_OF_RESOURCES: the map or the variable MTRRs would not suffice. EFI_BUFFER_TOO_SMALL: the
// layout search needs more than 16 KiB of scratch. On failure nothing changes.
EFI_STATUS SetMemoryAttributeInSettings(MtrrSettings* settings, UINT64 base, UINT64 length, MtrrType type);

// The register-change protocol around MTRR writes on the running processor.
void BeginMtrrChange(MtrrChangeContext* context);
// `enable`: turn MTRRs and fixed MTRRs on (MSR 0x2FF bits 10 and 11) before the caches come back.
void EndMtrrChange(MtrrChangeContext* context, bool enable);

// The first `count` (at most 32) variable pairs, from `settings` or, when null, from the MSRs.
void ReadVariableMtrrs(const MtrrSettings* settings, UINT32 count, MtrrVariablePair* pairs);

// Decodes `count` pairs into `ranges` (32 slots, cleared first): each valid pair at its own index,
// other slots of length 0. Returns the number of valid pairs.
UINT32 VariableMtrrsToRanges(const MtrrVariablePair* pairs, UINT32 count, UINT64 validBitsMask, UINT64 addressMask,
                             MemoryRange* ranges);

// Applies MTRR ranges to a memory map in precedence order (WB, then the other types, then UC).
// Only EFI_OUT_OF_RESOURCES (the map would exceed `capacity`) stops it.
EFI_STATUS ApplyVariableMtrrs(const MemoryRange* ranges, UINT32 count, MemoryRange* map, UINT32 capacity,
                              UINT32* mapCount);

// Sets [base, base + length) to `type` in a memory map, merging with neighbours of that type.
// EFI_ALREADY_STARTED: the span already lies in one range of that type (nothing changes).
// EFI_OUT_OF_RESOURCES: the map would exceed `capacity`. EFI_INVALID_PARAMETER: length 0, an
// overflowing end, or a span that the map does not cover.
EFI_STATUS SetRangeType(MemoryRange* map, UINT32 capacity, UINT32* count, UINT64 base, UINT64 length, MtrrType type);

// ValidBitsMask = 2^width - 1 for the processor's physical address width; AddressMask the same
// without bits 0-11.
void GetAddressMasks(UINT64* validBitsMask, UINT64* addressMask);
