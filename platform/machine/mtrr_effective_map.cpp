#include "platform/machine/mtrr_effective_map.h"

#include <algorithm>
#include <cstdio>

#include "platform/machine/cpu.h"

namespace emu {
namespace {

constexpr uint64_t kPhysMaskValid = 1ull << 11;
constexpr uint64_t kDefTypeFixedEnable = 1ull << 10;
constexpr uint64_t kDefTypeEnable = 1ull << 11;
constexpr uint64_t kFixedRangeEnd = 0x100000;

uint64_t AddressSpaceTop(unsigned bits) { return bits >= 64 ? 0 : 1ull << bits; }
// Shifting a 64-bit value by 64 is undefined in C++, hence the separate case. For 36 bits the
// result is 0xFFFFFFFFF.
uint64_t ValidBits(unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

// One bit per type; the reserved encodings at and above 8 share bit 7 (itself reserved).
unsigned TypeBit(uint64_t type) { return 1u << (type < 8 ? type : 7); }

// The combined type of the variable MTRRs covering one address, as a set of type bits.
int CombineTypes(unsigned typeBits, int defaultType) {
  // Equal types collapse into one bit, so the number of covering ranges does not matter. UC with
  // WB (0x41) gives UC, WT with WB (0x50) gives WT, and WC with WB (0x42) matches no rule and is
  // undefined.
  if (typeBits == 0) return defaultType;
  if (typeBits & (1u << kMtrrUc)) return kMtrrUc;
  for (int type = 0; type < 8; ++type) {
    if (typeBits == (1u << type)) return type;
  }
  if (typeBits == ((1u << kMtrrWt) | (1u << kMtrrWb))) return kMtrrWt;
  return kMtrrUndefined;
}

int TypeOfRangesAt(int defaultType, const std::vector<MtrrRange>& ranges, uint64_t address) {
  unsigned bits = 0;
  for (const MtrrRange& r : ranges) {
    // Comparing the offset with the length avoids forming base + length, which could wrap.
    if (r.length != 0 && address >= r.base && address - r.base < r.length) bits |= TypeBit(r.type);
  }
  return CombineTypes(bits, defaultType);
}

std::vector<MtrrRange> ContiguousVariableRanges(const MtrrRegisters& registers) {
  std::vector<MtrrRange> ranges;
  for (const auto& pair : registers.variable) {
    MtrrRange range;
    bool contiguous = false;
    // A scattered mask cannot be expressed as one base and length, so such a pair is dropped here.
    if (DecodeVariableMtrr(pair, registers.physicalAddressBits, &range, &contiguous) && contiguous) {
      ranges.push_back(range);
    }
  }
  return ranges;
}

int FixedTypeAt(const MtrrRegisters& registers, uint64_t address) {
  // Walking down from the highest base, the first entry at or below the address is the one that
  // holds it. For 0xC9000 that is the 0xC8000 entry, unit 1, so the type is in bits 8-15. The
  // address must be below 1 MiB, or the unit would exceed 7 and the shift would leave the
  // register.
  for (size_t i = kFixedMtrrLayout.size(); i-- > 0;) {
    const FixedMtrrLayout& layout = kFixedMtrrLayout[i];
    if (address >= layout.base) {
      const uint64_t unit = (address - layout.base) / layout.unit;
      return static_cast<int>((registers.fixed[i] >> (8 * unit)) & 0xFF);
    }
  }
  return kMtrrUc;
}

}  // namespace

const char* MtrrTypeName(int type) {
  switch (type) {
    case kMtrrUc: return "UC";
    case kMtrrWc: return "WC";
    case kMtrrWt: return "WT";
    case kMtrrWp: return "WP";
    case kMtrrWb: return "WB";
    case kMtrrUndefined: return "undefined";
    default: return "reserved";
  }
}

MtrrRegisters ReadMtrrRegisters(const Cpu& cpu) {
  MtrrRegisters registers;
  const CpuidResult maxExtended = cpu.Cpuid(0x80000000, 0);
  // Leaf 0x80000000 reports the highest extended leaf, so it is asked before the address-width
  // leaf is used.
  registers.physicalAddressBits = maxExtended.eax >= 0x80000008 ? (cpu.Cpuid(0x80000008, 0).eax & 0xFF) : 36;
  registers.defaultType = cpu.Msr(kMsrMtrrDefaultType);
  for (size_t i = 0; i < kFixedMtrrLayout.size(); ++i) registers.fixed[i] = cpu.Msr(kFixedMtrrLayout[i].msr);
  const unsigned count = static_cast<unsigned>(cpu.Msr(kMsrMtrrCapability) & 0xFF);
  for (unsigned i = 0; i < count; ++i) {
    // Base and mask registers alternate, so pair i sits at offsets 2i and 2i + 1 from the first
    // base.
    registers.variable.emplace_back(cpu.Msr(kMsrMtrrPhysBase0 + 2 * i), cpu.Msr(kMsrMtrrPhysBase0 + 2 * i + 1));
  }
  return registers;
}

bool DecodeVariableMtrr(const std::pair<uint64_t, uint64_t>& pair, unsigned physicalAddressBits, MtrrRange* range,
                        bool* contiguous) {
  // Neither output is written for an invalid pair.
  if ((pair.second & kPhysMaskValid) == 0) return false;
  const uint64_t valid = ValidBits(physicalAddressBits);
  const uint64_t mask = pair.second & valid & ~0xFFFull;
  // With 39 address bits, a mask of 0x7F80000000 leaves 0x7FFFFFFF uncovered, giving a length of
  // 0x80000000 (2 GiB). The low 12 bits are always uncovered, so no range is shorter than 4 KiB.
  const uint64_t uncovered = ~mask & valid;  // the address bits the mask ignores
  // A solid run of low ones shares no bit with its successor. Uncovered bits 0x10000FFF plus one
  // give 0x10001000, which still shares bit 28, so that mask is scattered. The length computed
  // below then does not describe the covered set, and callers must check this flag.
  if (contiguous != nullptr) *contiguous = (uncovered & (uncovered + 1)) == 0;
  if (range != nullptr) {
    range->base = pair.first & mask;
    range->length = uncovered + 1;
    range->type = static_cast<uint8_t>(pair.first & 0xFF);
  }
  return true;
}

std::vector<EffectiveRange> MergeEffectiveRanges(const std::vector<EffectiveRange>& ranges) {
  std::vector<EffectiveRange> merged;
  for (const EffectiveRange& r : ranges) {
    if (r.length == 0) continue;
    // Only the last merged range is compared, so the input must be in ascending order. Ranges with
    // a gap between them stay separate.
    if (!merged.empty() && merged.back().type == r.type && merged.back().base + merged.back().length == r.base) {
      merged.back().length += r.length;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::vector<EffectiveRange> EffectiveMapOfRanges(int defaultType, const std::vector<MtrrRange>& ranges, uint64_t top) {
  // The type is constant between consecutive range boundaries: evaluate each such piece once.
  std::vector<uint64_t> cuts = {0};
  for (const MtrrRange& r : ranges) {
    if (r.length == 0) continue;
    if (r.base < top) cuts.push_back(r.base);
    const uint64_t end = r.base + r.length;
    // An end that wrapped past 2^64 or reaches the top adds no cut; the last piece runs to the top
    // anyway.
    if (end > r.base && end < top) cuts.push_back(end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<EffectiveRange> pieces;
  for (size_t i = 0; i < cuts.size(); ++i) {
    // Take default UC, top 0x100000000, WB over [0, 0x80000000) and UC over [0x70000000,
    // 0x80000000). The cuts 0, 0x70000000 and 0x80000000 give WB, UC, UC, and merging leaves WB
    // below 0x70000000 and UC above.
    const uint64_t end = i + 1 < cuts.size() ? cuts[i + 1] : top;
    pieces.push_back({cuts[i], end - cuts[i], TypeOfRangesAt(defaultType, ranges, cuts[i])});
  }
  return MergeEffectiveRanges(pieces);
}

std::vector<EffectiveRange> EffectiveMapOfRegisters(const MtrrRegisters& registers) {
  const uint64_t top = AddressSpaceTop(registers.physicalAddressBits);
  if ((registers.defaultType & kDefTypeEnable) == 0) return {{0, top, kMtrrUc}};
  const int defaultType = static_cast<int>(registers.defaultType & 0xFF);
  std::vector<EffectiveRange> variable = EffectiveMapOfRanges(defaultType, ContiguousVariableRanges(registers), top);
  if ((registers.defaultType & kDefTypeFixedEnable) == 0) return variable;

  std::vector<EffectiveRange> pieces;
  // The eleven entries of eight units tile [0, 0x100000) in ascending order without gaps, as
  // merging needs.
  for (size_t i = 0; i < kFixedMtrrLayout.size(); ++i) {
    for (unsigned unit = 0; unit < 8; ++unit) {
      pieces.push_back({kFixedMtrrLayout[i].base + uint64_t{unit} * kFixedMtrrLayout[i].unit, kFixedMtrrLayout[i].unit,
                        static_cast<int>((registers.fixed[i] >> (8 * unit)) & 0xFF)});
    }
  }
  for (const EffectiveRange& r : variable) {
    const uint64_t end = r.base + r.length;
    // Variable ranges do not count below 1 MiB here, so one lying wholly there is skipped and one
    // that straddles the limit is clipped: [0, 0x80000000) becomes [0x100000, 0x80000000).
    if (end <= kFixedRangeEnd) continue;
    const uint64_t base = std::max(r.base, kFixedRangeEnd);
    pieces.push_back({base, end - base, r.type});
  }
  return MergeEffectiveRanges(pieces);
}

int EffectiveTypeAt(const MtrrRegisters& registers, uint64_t address) {
  if ((registers.defaultType & kDefTypeEnable) == 0) return kMtrrUc;
  // Fixed types replace the variable ones in the first MiB and do not combine with them, hence the
  // early return.
  if ((registers.defaultType & kDefTypeFixedEnable) != 0 && address < kFixedRangeEnd) {
    return FixedTypeAt(registers, address);
  }
  unsigned bits = 0;
  for (const auto& pair : registers.variable) {
    if ((pair.second & kPhysMaskValid) == 0) continue;
    const uint64_t mask = pair.second & ValidBits(registers.physicalAddressBits) & ~0xFFFull;
    // The processor's own test: the masked address equals the masked base (also for a scattered mask).
    if ((address & mask) == (pair.first & mask)) bits |= TypeBit(pair.first & 0xFF);
  }
  return CombineTypes(bits, static_cast<int>(registers.defaultType & 0xFF));
}

std::ostream& operator<<(std::ostream& out, const EffectiveRange& range) { return out << EffectiveMapText({range}); }

std::string EffectiveMapText(const std::vector<EffectiveRange>& map) {
  std::string text;
  char line[96];
  for (const EffectiveRange& r : map) {
    std::snprintf(line, sizeof line, "%s[0x%llx, 0x%llx) %s", text.empty() ? "" : "; ",
                  static_cast<unsigned long long>(r.base), static_cast<unsigned long long>(r.base) + r.length,
                  MtrrTypeName(r.type));
    text += line;
  }
  return text;
}

}  // namespace emu
