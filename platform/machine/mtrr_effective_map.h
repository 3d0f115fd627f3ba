// The memory type a processor gives each physical address under its MTRRs, worked out the way the
// processor does it, independently of the driver's MTRR engine: tests compare the engine's layouts
// with the map they came from, and the boot report shows what a processor ended up with.
//
// Precedence where variable MTRRs overlap: UC wins over everything; WT and WB give WT; equal types
// give that type; any other mix is undefined behaviour of the processor (type -1 here). With MTRRs
// disabled (MSR 0x2FF bit 11 clear) all memory is UC; with fixed MTRRs enabled (bit 10) the first
// MiB takes its types from the eleven fixed MTRRs.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace emu {

class Cpu;

// The memory types are written out here again on purpose: this is the independent reference the
// tests hold the driver's MTRR engine to, so it shares no names or code with that engine (the
// register numbers it reads come from support/processor_registers.h, the processor's own facts).
inline constexpr int kMtrrUc = 0, kMtrrWc = 1, kMtrrWt = 4, kMtrrWp = 5, kMtrrWb = 6;
inline constexpr int kMtrrUndefined = -1;

// "UC" "WC" "WT" "WP" "WB"; "undefined" for -1; "reserved" for any other value.
const char* MtrrTypeName(int type);
// A type an MTRR type field may hold: UC, WC, WT, WP or WB (2, 3, 7 and up are reserved, and the
// processor refuses a write of them).
constexpr bool IsMtrrMemoryType(uint64_t type) {
  return type == kMtrrUc || type == kMtrrWc || type == kMtrrWt || type == kMtrrWp || type == kMtrrWb;
}

// A variable MTRR as a plain range.
struct MtrrRange {
  uint64_t base = 0, length = 0;
  uint8_t type = 0;
  bool operator==(const MtrrRange& other) const = default;
};

struct EffectiveRange {
  uint64_t base = 0, length = 0;
  int type = 0;  // kMtrrUndefined: overlapping variable MTRRs whose combination is undefined
  bool operator==(const EffectiveRange& other) const = default;
};

// The fixed MTRRs in register order: MSR, first address covered, bytes per type unit.
struct FixedMtrrLayout {
  uint32_t msr;
  uint32_t base;
  uint32_t unit;
};
inline constexpr std::array<FixedMtrrLayout, 11> kFixedMtrrLayout = {{
    {0x250, 0x00000, 0x10000},
    {0x258, 0x80000, 0x4000},
    {0x259, 0xA0000, 0x4000},
    {0x268, 0xC0000, 0x1000},
    {0x269, 0xC8000, 0x1000},
    {0x26A, 0xD0000, 0x1000},
    {0x26B, 0xD8000, 0x1000},
    {0x26C, 0xE0000, 0x1000},
    {0x26D, 0xE8000, 0x1000},
    {0x26E, 0xF0000, 0x1000},
    {0x26F, 0xF8000, 0x1000},
}};

// A processor's MTRR registers.
struct MtrrRegisters {
  unsigned physicalAddressBits = 39;
  uint64_t defaultType = 0;                             // MSR 0x2FF
  std::array<uint64_t, 11> fixed{};                     // in kFixedMtrrLayout order
  std::vector<std::pair<uint64_t, uint64_t>> variable;  // {PHYSBASE, PHYSMASK}, VCNT of them
  bool operator==(const MtrrRegisters& other) const = default;
};

// The registers of `cpu` as they are now (VCNT from its capability MSR, width from CPUID 0x80000008,
// 36 bits when that leaf is not reported).
MtrrRegisters ReadMtrrRegisters(const Cpu& cpu);

// A valid variable pair decoded to its range; false for a pair whose valid bit is clear. A mask
// whose set bits are not contiguous from the top of the address space covers a scattered set of
// addresses; `contiguous` (may be null) tells which.
bool DecodeVariableMtrr(const std::pair<uint64_t, uint64_t>& pair, unsigned physicalAddressBits, MtrrRange* range,
                        bool* contiguous);

// The effective map of [0, top) under variable ranges over a default type (no fixed MTRRs),
// adjacent ranges of one type merged.
std::vector<EffectiveRange> EffectiveMapOfRanges(int defaultType, const std::vector<MtrrRange>& ranges, uint64_t top);

// The effective map of the whole physical address space under `registers`. A variable pair with a
// scattered mask is left out (no layout this system writes has one).
std::vector<EffectiveRange> EffectiveMapOfRegisters(const MtrrRegisters& registers);

// The effective type of one address.
int EffectiveTypeAt(const MtrrRegisters& registers, uint64_t address);

// Adjacent ranges of one type merged into one.
std::vector<EffectiveRange> MergeEffectiveRanges(const std::vector<EffectiveRange>& ranges);

// "[0x100000, 0x80000000) WB", also what test failures print.
std::ostream& operator<<(std::ostream& out, const EffectiveRange& range);

// A short text of a map for test messages: "[0x0, 0x80000000) WB; ...".
std::string EffectiveMapText(const std::vector<EffectiveRange>& map);

}  // namespace emu
