// The variable-MTRR layout search: the worked layouts of a 39-bit address space, the scratch and
// capacity statuses, and random maps checked against the independent effective-map checker and,
// on small address spaces, against an exhaustive search for the least number of MTRRs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "board/mtrr/mtrr_layout.h"
#include "tests/board/mtrr_test_support.h"

namespace {

using namespace mtrr_test;

struct LayoutCase {
  const char* name;
  uint32_t defaultType;
  std::vector<MemoryRange> map;
  std::vector<MemoryRange> expected;  // in the order emitted
};

TEST(MtrrLayout, WorkedLayoutsOfA39BitAddressSpace) {
  const LayoutCase cases[] = {
      {"all default", UC, MapOf({{kTop39, UC}}), {}},
      {"WB below 2 GiB", UC, MapOf({{2 * kGiB, WB}, {kTop39, UC}}), {{0, 2 * kGiB, WB}}},
      {"WB below 3 GiB", UC, MapOf({{3 * kGiB, WB}, {kTop39, UC}}), {{2 * kGiB, kGiB, WB}, {0, 2 * kGiB, WB}}},
      {"UC first kMiB under WB",
       UC,
       MapOf({{kMiB, UC}, {2 * kGiB, WB}, {kTop39, UC}}),
       {{0, 2 * kGiB, WB}, {0, kMiB, UC}}},
      {"WB below 3.5 GiB",
       UC,
       MapOf({{3 * kGiB + 512 * kMiB, WB}, {kTop39, UC}}),
       {{0, 4 * kGiB, WB}, {3 * kGiB + 512 * kMiB, 512 * kMiB, UC}}},
      {"UC hole over WB default", WB, MapOf({{3 * kGiB, WB}, {4 * kGiB, UC}, {kTop39, WB}}), {{3 * kGiB, kGiB, UC}}},
      // The block of 4 KiB below 2 GiB is settled after the 2 GiB vertex: the search must not
      // follow the weights below the matrix diagonal as edges back.
      {"UC page below 2 GiB",
       UC,
       MapOf({{2 * kGiB - 4 * kKiB, WB}, {kTop39, UC}}),
       {{0, 2 * kGiB, WB}, {2 * kGiB - 4 * kKiB, 4 * kKiB, UC}}},
      {"aligned prefix above 4 GiB",
       UC,
       MapOf({{4 * kGiB, UC}, {8 * kGiB, WB}, {kTop39, UC}}),
       {{4 * kGiB, 4 * kGiB, WB}}},
      {"the whole space WB", UC, MapOf({{kTop39, WB}}), {{0, kA039, WB}, {kA039, kA039, WB}}},
      {"WC aperture and WP flash over UC",
       UC,
       MapOf({{2 * kGiB, WB},
              {3 * kGiB, UC},
              {3 * kGiB + 256 * kMiB, WC},
              {4 * kGiB - 16 * kMiB, UC},
              {4 * kGiB, WP},
              {kTop39, UC}}),
       {{0, 2 * kGiB, WB}, {3 * kGiB, 256 * kMiB, WC}, {4 * kGiB - 16 * kMiB, 16 * kMiB, WP}}},
      // A PC's map laid out over WB: the exceptions only.
      {"PC map over WB",
       WB,
       MapOf({{kMiB, UC},
              {2 * kGiB, WB},
              {3 * kGiB, UC},
              {3 * kGiB + 256 * kMiB, WC},
              {4 * kGiB - 16 * kMiB, UC},
              {4 * kGiB, WP},
              {kTop39, WB}}),
       {{0, kMiB, UC},
        {2 * kGiB, kGiB, UC},
        {3 * kGiB + 256 * kMiB, 256 * kMiB, UC},
        {3 * kGiB, 256 * kMiB, WC},
        {4 * kGiB - 16 * kMiB, 16 * kMiB, WP},
        {4 * kGiB - 32 * kMiB, 16 * kMiB, UC},
        {4 * kGiB - 64 * kMiB, 32 * kMiB, UC},
        {4 * kGiB - 128 * kMiB, 64 * kMiB, UC},
        {4 * kGiB - 256 * kMiB, 128 * kMiB, UC},
        {3 * kGiB + 512 * kMiB, 256 * kMiB, UC}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LayoutResult result = Layout(c.defaultType, kA039, c.map);
    ASSERT_EQ(result.status, EFI_SUCCESS);
    EXPECT_EQ(result.mtrrs, c.expected) << Text(result.mtrrs);
    EXPECT_TRUE(Reproduces(c.defaultType, c.map, result.mtrrs, kTop39));
    EXPECT_TRUE(AreValidBlocks(result.mtrrs, kA039, kTop39));
  }
}

TEST(MtrrLayout, ThreeTypesNestUcOverWtOverWb) {
  // WB below 3.5 GiB with a WT gigabyte that holds one UC MiB: a WB block with UC above 3.5 GiB,
  // and inside it a WT block with the UC MiB over it.
  const auto map = MapOf({{kGiB, WB},
                          {kGiB + kMiB, WT},
                          {kGiB + 2 * kMiB, UC},
                          {2 * kGiB, WT},
                          {3 * kGiB + 512 * kMiB, WB},
                          {kTop39, UC}});
  const LayoutResult result = Layout(UC, kA039, map);
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.mtrrs.size(), 4u) << Text(result.mtrrs);
  EXPECT_TRUE(Reproduces(UC, map, result.mtrrs, kTop39));
  EXPECT_TRUE(AreValidBlocks(result.mtrrs, kA039, kTop39));
}

TEST(MtrrLayout, EmptyMapGivesNoMtrr) {
  uint32_t scratchSize = 0, count = 7;
  EXPECT_EQ(CalculateVariableMtrrs(UC, kA039, nullptr, 0, nullptr, &scratchSize, nullptr, 0, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST(MtrrLayout, TooLittleScratchReportsTheLargestGroupsNeedAndARetrySucceeds) {
  // Two groups: [0, 2^38) with 9 vertices (369 bytes) and, after the WB block at 2^38, the UC
  // tail [2^38 + 3 GiB, 2^39) that lies in the second group with 4 KiB-granular pieces.
  const auto map = MapOf({{2 * kGiB, WB}, {kA039, UC}, {kA039 + 3 * kGiB, WB}, {kTop39, UC}});
  const LayoutResult full = Layout(UC, kA039, map, 1 << 20);
  ASSERT_EQ(full.status, EFI_SUCCESS);
  ASSERT_TRUE(Reproduces(UC, map, full.mtrrs, kTop39));

  const LayoutResult probe = Layout(UC, kA039, map, 0);
  ASSERT_EQ(probe.status, EFI_BUFFER_TOO_SMALL);
  const uint32_t needed = probe.scratchSize;
  EXPECT_GE(needed, 369u);
  for (uint32_t size : {needed - 1, needed / 2, 368u}) {
    const LayoutResult small = Layout(UC, kA039, map, size);
    EXPECT_EQ(small.status, EFI_BUFFER_TOO_SMALL) << size;
    EXPECT_EQ(small.scratchSize, needed) << size;
  }
  const LayoutResult retry = Layout(UC, kA039, map, needed);
  ASSERT_EQ(retry.status, EFI_SUCCESS);
  EXPECT_EQ(retry.mtrrs, full.mtrrs);
  EXPECT_EQ(retry.scratchSize, needed) << "a sufficient size is left as given";

  // One group only: exactly VC * 32 + VC^2.
  const LayoutResult single = Layout(UC, kA039, MapOf({{2 * kGiB, WB}, {kTop39, UC}}), 368);
  EXPECT_EQ(single.status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(single.scratchSize, 9u * 32 + 81);
}

TEST(MtrrLayout, CapacityBelowTheLeastCountIsOutOfResources) {
  struct Row {
    const char* name;
    std::vector<MemoryRange> map;
    uint32_t least;
  } rows[] = {
      {"search", MapOf({{3 * kGiB, WB}, {kTop39, UC}}), 2},
      {"aligned prefix", MapOf({{kTop39, WB}}), 2},
      {"subtractive", MapOf({{kMiB, UC}, {2 * kGiB, WB}, {kTop39, UC}}), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Layout(UC, kA039, row.map, kMtrrScratchSize, row.least).status, EFI_SUCCESS);
    for (uint32_t capacity = 0; capacity < row.least; ++capacity) {
      EXPECT_EQ(Layout(UC, kA039, row.map, kMtrrScratchSize, capacity).status, EFI_OUT_OF_RESOURCES) << capacity;
    }
  }
}

// Many small alternating WB/UC pieces above 1 GiB + 4 KiB: one group whose vertex count grows
// with `pieces`.
std::vector<MemoryRange> AlternatingMap(int pieces) {
  std::vector<MemoryRange> map = {{0, kGiB + 4 * kKiB, UC}};
  uint64_t address = map[0].Length;
  for (int k = 0; k < pieces; ++k) {
    const uint64_t length = (3 + (k % 5) * 2) * 4 * kKiB;
    map.push_back({address, length, k % 2 ? UC : WB});
    address += length;
  }
  map.push_back({address, kTop39 - address, UC});
  return map;
}

TEST(MtrrLayout, LargeGroupsBeyondTheFixedScratchAndTheWeightRange) {
  // Beyond 16 KiB but within 255 vertices: correct with a larger scratch buffer.
  const auto medium = AlternatingMap(40);
  const LayoutResult probe = Layout(UC, kA039, medium, kMtrrScratchSize, 256);
  ASSERT_EQ(probe.status, EFI_BUFFER_TOO_SMALL);
  ASSERT_GT(probe.scratchSize, kMtrrScratchSize);
  const LayoutResult retried = Layout(UC, kA039, medium, probe.scratchSize, 256);
  ASSERT_EQ(retried.status, EFI_SUCCESS);
  EXPECT_TRUE(Reproduces(UC, medium, retried.mtrrs, kTop39));
  // Over 255 vertices the 8-bit path weights could wrap: refused whatever the scratch.
  const auto large = AlternatingMap(120);
  const LayoutResult tooLarge = Layout(UC, kA039, large, 0, 256);
  ASSERT_EQ(tooLarge.status, EFI_BUFFER_TOO_SMALL);
  ASSERT_GT(tooLarge.scratchSize, 255u * 32 + 255u * 255);
  EXPECT_EQ(Layout(UC, kA039, large, tooLarge.scratchSize, 256).status, EFI_OUT_OF_RESOURCES);
}

TEST(MtrrLayout, MalformedInputIsRefused) {
  struct Row {
    const char* name;
    uint64_t a0;
    std::vector<MemoryRange> map;
  } rows[] = {
      {"gap between ranges", kA039, {{0, kGiB, WB}, {2 * kGiB, kTop39 - 2 * kGiB, UC}}},
      {"overlapping ranges", kA039, {{0, 2 * kGiB, WB}, {kGiB, kTop39 - kGiB, UC}}},
      {"end past 2^64", kA039, {{0, kGiB, WB}, {kGiB, ~0ull, UC}}},
      {"a0 not a power of two", 3 * kGiB, MapOf({{kTop39, UC}})},
      {"a0 of 0", 0, MapOf({{kTop39, UC}})},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Layout(UC, row.a0, row.map).status, EFI_INVALID_PARAMETER) << row.name;
  }
}

TEST(MtrrLayout, CountRangeTypesCollectsTheTypesOfASpan) {
  const auto map = MapOf({{kGiB, WB}, {2 * kGiB, WT}, {3 * kGiB, UC}, {kTop39, WB}});
  struct Row {
    uint64_t base, length;
    uint8_t types;
    uint32_t count;
  } rows[] = {
      {0, kGiB, 1 << WB, 1},
      {kGiB / 2, kGiB, (1 << WB) | (1 << WT), 2},
      {0, 4 * kGiB, (1 << WB) | (1 << WT) | (1 << UC), 3},
      {2 * kGiB, kGiB, 1 << UC, 1},
      {3 * kGiB - 4 * kKiB, 8 * kKiB, (1 << UC) | (1 << WB), 2},
  };
  for (const Row& row : rows) {
    uint8_t types = 0;
    EXPECT_EQ(CountRangeTypes(map.data(), static_cast<uint32_t>(map.size()), row.base, row.length, &types), row.count)
        << row.base;
    EXPECT_EQ(types, row.types) << row.base;
  }
  EXPECT_EQ(HighestType((1 << UC) | (1 << WT) | (1 << WB)), WB);
  EXPECT_EQ(HighestType((1 << UC) | (1 << WC)), WC);
}

// A random map of `pieces` ranges over [0, top) with boundaries on `granule`, adjacent types
// different, types drawn from `types`.
std::vector<MemoryRange> RandomMap(std::mt19937_64& random, uint64_t top, uint64_t granule, int pieces,
                                   const std::vector<uint32_t>& types) {
  std::vector<uint64_t> cuts;
  std::uniform_int_distribution<uint64_t> cut(1, top / granule - 1);
  // Boundaries cluster at a few scales, as real maps do: some near round numbers, some anywhere.
  for (int k = 0; k < pieces - 1; ++k) {
    uint64_t c = cut(random) * granule;
    if (random() % 2) c &= ~((1ull << (random() % 40)) - 1);
    if (c != 0 && c < top) cuts.push_back(c);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cuts.push_back(top);
  std::vector<MemoryRange> map;
  uint64_t base = 0;
  uint32_t previous = 0xFF;
  for (uint64_t end : cuts) {
    uint32_t type;
    do type = types[random() % types.size()];
    while (type == previous);
    map.push_back({base, end - base, type});
    previous = type;
    base = end;
  }
  return map;
}

TEST(MtrrLayout, RandomMapsOfA39BitSpaceAreReproducedExactly) {
  std::mt19937_64 random(0x4D545252);
  const std::vector<uint32_t> types = {UC, WC, WT, WP, WB};
  int tooSmall = 0;
  for (int round = 0; round < 3000; ++round) {
    const uint32_t defaultType = round % 3 == 0 ? WB : UC;
    const auto map = RandomMap(random, kTop39, 4 * kKiB, 2 + static_cast<int>(random() % 9), types);
    LayoutResult result = Layout(defaultType, kA039, map, kMtrrScratchSize, 256);
    if (result.status == EFI_BUFFER_TOO_SMALL) {
      ++tooSmall;
      result = Layout(defaultType, kA039, map, result.scratchSize, 256);
    }
    ASSERT_EQ(result.status, EFI_SUCCESS) << Text(map);
    ASSERT_TRUE(Reproduces(defaultType, map, result.mtrrs, kTop39)) << round;
    ASSERT_TRUE(AreValidBlocks(result.mtrrs, kA039, kTop39)) << round;
  }
  RecordProperty("maps_needing_more_than_16KiB", tooSmall);
}

// Small address spaces (2^6 units with a0 = 2^5, and 2^8 units): the layout against the least
// possible count. The counts are printed for the record.
TEST(MtrrLayout, SmallMapsAgainstTheLeastPossibleCount) {
  struct Space {
    uint64_t top, a0;
    int rounds, maxPieces;
  } spaces[] = {{64, 32, 4000, 14}, {256, 128, 800, 20}};
  const std::vector<std::vector<uint32_t>> typeSets = {{UC, WB}, {UC, WT, WB}, {UC, WC, WT, WP, WB}};
  std::mt19937_64 random(0x5EA4C4);
  for (const Space& space : spaces) {
    int above = 0, worst = 0, totalExcess = 0;
    int excessHistogram[5] = {};
    for (int round = 0; round < space.rounds; ++round) {
      const auto& typeSet = typeSets[round % typeSets.size()];
      const uint32_t defaultType = typeSet[random() % typeSet.size()];
      const auto map = RandomMap(random, space.top, 1, 2 + static_cast<int>(random() % (space.maxPieces - 1)), typeSet);
      const LayoutResult result = Layout(defaultType, space.a0, map, 1 << 16, 128);
      ASSERT_EQ(result.status, EFI_SUCCESS) << Text(map);
      ASSERT_TRUE(Reproduces(defaultType, map, result.mtrrs, space.top)) << round;
      ASSERT_TRUE(AreValidBlocks(result.mtrrs, space.a0, space.top)) << round;

      std::vector<uint8_t> units(space.top);
      for (const MemoryRange& range : map) {
        for (uint64_t a = range.Base; a < range.Base + range.Length; ++a) units[a] = static_cast<uint8_t>(range.Type);
      }
      const int best = LeastMtrrSearch(defaultType, units, space.a0).Count();
      const int got = static_cast<int>(result.mtrrs.size());
      ASSERT_GE(got, best) << Text(map);
      if (got > best) {
        ++above;
        totalExcess += got - best;
        worst = std::max(worst, got - best);
      }
      ++excessHistogram[std::min(got - best, 4)];
    }
    std::printf(
        "[ small maps ] top %llu: %d maps, %d above the least count (%.2f%%), worst +%d, excess total %d;"
        " by excess 0:%d 1:%d 2:%d 3:%d 4+:%d\n",
        static_cast<unsigned long long>(space.top), space.rounds, above, 100.0 * above / space.rounds, worst,
        totalExcess, excessHistogram[0], excessHistogram[1], excessHistogram[2], excessHistogram[3],
        excessHistogram[4]);
  }
}

}  // namespace
