// Helpers of the MTRR engine tests: memory maps written as a list of {end, type} pieces, the
// layout search run with its scratch, the independent checker's view of a layout, and an
// exhaustive search for the least number of MTRRs that reproduce a small map.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "board/mtrr/mtrr_layout.h"
#include "board/mtrr/mtrr_settings.h"
#include "platform/machine/mtrr_effective_map.h"
#include "tests/board/mtrr_maps.h"

// Found by argument-dependent lookup from the standard algorithms (MemoryRange is global).
inline bool operator==(const MemoryRange& a, const MemoryRange& b) {
  return a.Base == b.Base && a.Length == b.Length && a.Type == b.Type;
}
inline std::ostream& operator<<(std::ostream& out, const MemoryRange& r) {
  return out << "{0x" << std::hex << r.Base << ", 0x" << r.Length << std::dec << ", " << r.Type << "}";
}

namespace mtrr_test {

inline std::vector<emu::EffectiveRange> AsEffective(const std::vector<MemoryRange>& map) {
  std::vector<emu::EffectiveRange> out;
  for (const MemoryRange& range : map) out.push_back({range.Base, range.Length, static_cast<int>(range.Type)});
  return emu::MergeEffectiveRanges(out);
}

inline std::vector<emu::MtrrRange> AsMtrrRanges(const std::vector<MemoryRange>& mtrrs) {
  std::vector<emu::MtrrRange> out;
  for (const MemoryRange& m : mtrrs) out.push_back({m.Base, m.Length, static_cast<uint8_t>(m.Type)});
  return out;
}

inline std::string Text(const std::vector<MemoryRange>& ranges) {
  std::vector<emu::EffectiveRange> out;
  for (const MemoryRange& range : ranges) out.push_back({range.Base, range.Length, static_cast<int>(range.Type)});
  return emu::EffectiveMapText(out);
}

// Every MTRR is a naturally aligned power-of-two block no larger than a0, inside [0, top).
inline ::testing::AssertionResult AreValidBlocks(const std::vector<MemoryRange>& mtrrs, uint64_t a0, uint64_t top) {
  for (const MemoryRange& m : mtrrs) {
    const bool powerOfTwo = m.Length != 0 && (m.Length & (m.Length - 1)) == 0;
    if (!powerOfTwo || (m.Base & (m.Length - 1)) != 0 || m.Length > a0 || m.Base + m.Length > top) {
      return ::testing::AssertionFailure() << "not an MTRR block: " << Text({m});
    }
  }
  return ::testing::AssertionSuccess();
}

// The checker's effective map of a layout equals the map it was computed from.
inline ::testing::AssertionResult Reproduces(uint32_t defaultType, const std::vector<MemoryRange>& map,
                                             const std::vector<MemoryRange>& mtrrs, uint64_t top) {
  const auto effective = emu::EffectiveMapOfRanges(static_cast<int>(defaultType), AsMtrrRanges(mtrrs), top);
  const auto expected = AsEffective(map);
  if (effective == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "map    " << emu::EffectiveMapText(expected) << "\nlayout " << Text(mtrrs)
                                       << "\ngives  " << emu::EffectiveMapText(effective);
}

struct LayoutResult {
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<MemoryRange> mtrrs;
  uint32_t scratchSize = 0;  // after the call
};

// Runs the layout search on a copy of `map` with `scratchSize` bytes of scratch.
inline LayoutResult Layout(uint32_t defaultType, uint64_t a0, std::vector<MemoryRange> map,
                           uint32_t scratchSize = kMtrrScratchSize, uint32_t capacity = 64) {
  std::vector<uint64_t> scratch((scratchSize + 7) / 8 + 1);
  std::vector<MemoryRange> mtrrs(capacity + 1);
  LayoutResult result;
  result.scratchSize = scratchSize;
  uint32_t count = 0;
  result.status = CalculateVariableMtrrs(defaultType, a0, map.data(), static_cast<uint32_t>(map.size()), scratch.data(),
                                         &result.scratchSize, mtrrs.data(), capacity, &count);
  mtrrs.resize(count);
  result.mtrrs = mtrrs;
  return result;
}

// The least number of naturally aligned power-of-two blocks (no larger than a0) whose combination
// under the processor's precedence rules gives `map` over [0, top), where top = 2 * a0 and the map
// is given per address unit (top is small). Blocks are nested or disjoint, so the blocks form two
// binary trees; a block's children see the set of types of the blocks above them.
class LeastMtrrSearch {
 public:
  LeastMtrrSearch(uint32_t defaultType, const std::vector<uint8_t>& unitTypes, uint64_t a0)
      : defaultType_(defaultType), units_(unitTypes), a0_(a0) {}

  int Count() {
    memo_.assign(units_.size() * 2 * 256, -2);
    int total = 0;
    for (uint64_t root = 0; root < units_.size(); root += a0_) {
      const int cost = Cost(root, a0_, 0);
      if (cost >= kInfinity) return kInfinity;
      total += cost;
    }
    return total;
  }
  static constexpr int kInfinity = 1 << 20;

 private:
  // The type that a set of covering types gives; -1 when the processor leaves it undefined.
  int Effective(unsigned set) const {
    if (set == 0) return static_cast<int>(defaultType_);
    if (set & (1u << UC)) return UC;
    if (set == (1u << WB)) return WB;
    if (set == (1u << WT) || set == ((1u << WT) | (1u << WB))) return WT;
    if (set == (1u << WC)) return WC;
    if (set == (1u << WP)) return WP;
    return -1;
  }
  int Cost(uint64_t base, uint64_t size, unsigned above) {
    int& memo = memo_[(MemoIndex(base, size)) * 256 + above];
    if (memo != -2) return memo;
    int best = kInfinity;
    static constexpr unsigned kTypes[] = {UC, WC, WT, WP, WB};
    for (unsigned subset = 0; subset < 32; ++subset) {
      unsigned set = above;
      int added = 0;
      for (unsigned k = 0; k < 5; ++k) {
        if (subset & (1u << k)) {
          set |= 1u << kTypes[k];
          ++added;
        }
      }
      if (subset != 0 && set == above) continue;
      int cost = added;
      if (size == 1) {
        if (Effective(set) != units_[base]) cost = kInfinity;
      } else {
        cost += Cost(base, size / 2, set);
        if (cost < kInfinity) cost += Cost(base + size / 2, size / 2, set);
      }
      if (cost < best) best = cost;
    }
    memo = best >= kInfinity ? kInfinity : best;
    return memo;
  }
  // Heap-style index of the block [base, base + size) in a tree over [0, 2 * a0).
  uint64_t MemoIndex(uint64_t base, uint64_t size) const { return units_.size() / size + base / size; }

  uint32_t defaultType_;
  const std::vector<uint8_t>& units_;
  uint64_t a0_;
  std::vector<int> memo_;
};

}  // namespace mtrr_test
