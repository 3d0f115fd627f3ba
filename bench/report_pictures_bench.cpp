// The report's pictures for the default board's boot: the boot chart, the memory picture and the
// whole report page, each rendered from the report's JSON (the boot itself runs once, before).
// Counter `bytes`: the size of what one rendering writes.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/report/boot_chart.h"
#include "platform/report/boot_report.h"
#include "platform/report/memory_picture.h"
#include "platform/report/report_page.h"

namespace {

struct BootedReport {
  emu::Board board = emu::DefaultBoard();
  nlohmann::json report;
  BootedReport() {
    emu::Platform platform(board);
    platform.Boot();
    report = emu::BuildBootReport(platform);
  }
};

const BootedReport& Booted() {
  static const BootedReport booted;
  return booted;
}

template <class Render>
void Run(benchmark::State& state, Render render) {
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = render(Booted());
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_BootChart(benchmark::State& state) {
  Run(state, [](const BootedReport& b) { return emu::RenderBootChart(b.report); });
}
void BM_MemoryPicture(benchmark::State& state) {
  Run(state, [](const BootedReport& b) { return emu::RenderMemoryPicture(b.report["sections"]["MTRRs"]); });
}
void BM_ReportPage(benchmark::State& state) {
  Run(state, [](const BootedReport& b) { return emu::RenderReportPage(b.report, &b.board); });
}
BENCHMARK(BM_BootChart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryPicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportPage)->Unit(benchmark::kMillisecond);

}  // namespace
