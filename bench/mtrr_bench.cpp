// The variable-MTRR layout search on the maps it meets: what a PC's MTRRs describe (WB low
// memory, the UC hole below 4 GiB with a WC aperture and a WP flash window, WB above 4 GiB), laid
// out over UC and over WB, and worst cases: many small alternating ranges of two and of three
// types, each the largest such group that still fits the 16 KiB scratch. The map is modified in
// place by the search, so each iteration starts from a copy (a few hundred bytes). Counters:
// `scratch_bytes`, the peak scratch the largest group needs; `mtrrs`, the layout's size;
// `vertices`, the largest group's vertex count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "board/mtrr/mtrr_layout.h"
#include "board/mtrr/mtrr_settings.h"
#include "tests/board/mtrr_maps.h"

namespace {

using namespace mtrr_test;
constexpr uint64_t kTop = kTop39, kA0 = kA039;

// A PC: WB low memory to 2 GiB (its first MiB typed by the fixed MTRRs and so
// UC in the map), UC from 2 GiB to 4 GiB with a 256 MiB WC aperture at 3 GiB and the 16 MiB WP
// flash window below 4 GiB, WB from 4 GiB to 34 GiB.
std::vector<MemoryRange> PcMap(uint32_t above) {
  return MapOf({{kMiB, UC},
                {2 * kGiB, WB},
                {3 * kGiB, UC},
                {3 * kGiB + 256 * kMiB, WC},
                {4 * kGiB - 16 * kMiB, UC},
                {4 * kGiB, WP},
                {34 * kGiB, WB},
                {kTop, above}});
}

// `count` alternating pieces of 4 KiB-granular, unaligned lengths starting at 1 GiB + 4 KiB, of
// the types given in turn.
std::vector<MemoryRange> AlternatingMap(int count, const std::vector<uint32_t>& types) {
  std::vector<Piece> pieces = {{kGiB + 4 * kKiB, UC}};
  uint64_t address = pieces[0].end;
  for (int k = 0; k < count; ++k) {
    address += (3 + (k % 5) * 2) * 4 * kKiB;
    pieces.push_back({address, types[k % types.size()]});
  }
  pieces.push_back({kTop, UC});
  return MapOf(pieces);
}

// The scratch the largest group of a map needs.
uint32_t NeededScratch(uint32_t defaultType, std::vector<MemoryRange> map) {
  uint32_t size = 0, count = 0;
  MemoryRange mtrrs[256];
  CalculateVariableMtrrs(defaultType, kA0, map.data(), static_cast<uint32_t>(map.size()), nullptr, &size, mtrrs, 256,
                         &count);
  return size;
}

// The longest alternating map whose largest group fits 16 KiB.
std::vector<MemoryRange> LargestFittingAlternatingMap(const std::vector<uint32_t>& types) {
  int count = 2;
  while (NeededScratch(UC, AlternatingMap(count + 1, types)) <= kMtrrScratchSize) ++count;
  return AlternatingMap(count, types);
}

void RunLayout(benchmark::State& state, uint32_t defaultType, const std::vector<MemoryRange>& map) {
  alignas(8) static uint8_t scratch[kMtrrScratchSize];
  MemoryRange mtrrs[256];
  std::vector<MemoryRange> work = map;
  uint32_t count = 0;
  for (auto _ : state) {
    work = map;
    uint32_t scratchSize = kMtrrScratchSize;
    const EFI_STATUS status = CalculateVariableMtrrs(defaultType, kA0, work.data(), static_cast<uint32_t>(work.size()),
                                                     scratch, &scratchSize, mtrrs, 256, &count);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
    if (status != EFI_SUCCESS) {
      state.SkipWithError("layout failed");
      return;
    }
  }
  const uint32_t needed = NeededScratch(defaultType, map);
  state.counters["scratch_bytes"] = needed;
  state.counters["vertices"] = std::floor((std::sqrt(1024.0 + 4.0 * needed) - 32.0) / 2.0 + 0.5);
  state.counters["mtrrs"] = count;
  state.counters["ranges"] = static_cast<double>(map.size());
}

void BM_MtrrLayout_PcMap_DefaultUc(benchmark::State& state) { RunLayout(state, UC, PcMap(UC)); }
void BM_MtrrLayout_PcMap_DefaultWb(benchmark::State& state) { RunLayout(state, WB, PcMap(WB)); }
void BM_MtrrLayout_Alternating_WbUc(benchmark::State& state) {
  static const std::vector<MemoryRange> map = LargestFittingAlternatingMap({WB, UC});
  RunLayout(state, UC, map);
}
void BM_MtrrLayout_Alternating_WbWtUc(benchmark::State& state) {
  static const std::vector<MemoryRange> map = LargestFittingAlternatingMap({WB, WT, UC, WT});
  RunLayout(state, UC, map);
}

}  // namespace

BENCHMARK(BM_MtrrLayout_PcMap_DefaultUc);
BENCHMARK(BM_MtrrLayout_PcMap_DefaultWb);
BENCHMARK(BM_MtrrLayout_Alternating_WbUc);
BENCHMARK(BM_MtrrLayout_Alternating_WbWtUc);
