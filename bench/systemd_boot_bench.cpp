// Boots of boards/systemd-boot/systemd-boot.toml on the images (run
// boards/systemd-boot/make_fixtures.sh first): the boot manager starts Debian's systemd-boot
// under Secure Boot, its menu is drawn and an entry runs. Refused: the default entry, the
// unsigned kernel, which systemd-boot reports and returns from. Signed: picked by a key, run;
// when it returns, systemd-boot waits at its menu until the machine calls the wait a halt (one
// iteration: tens of seconds). Counters: the service calls of the guest, the images loaded, and
// the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/boards/board_file.h"
#include "platform/boot/platform.h"
#include "platform/pe_runtime/image_loader.h"
#include "platform/pe_runtime/image_runtime.h"

namespace {

namespace fs = std::filesystem;

// The board's directory, from the source tree's Secure Boot fixtures the benchmarks know.
fs::path BoardDirectory() { return fs::path(DXE_BENCH_FIXTURE_DIR) / ".." / ".." / ".." / "boards" / "systemd-boot"; }

void BootSystemdBoot(benchmark::State& state, const char* keys) {
  if (!fs::exists(BoardDirectory() / "esp" / "EFI" / "BOOT" / "BOOTX64.EFI"))
    return state.SkipWithError("no systemd-boot on the board's ESP: run boards/systemd-boot/make_fixtures.sh");
  emu::Board board;
  emu::BoardFileError error;
  if (!emu::LoadBoardFile((BoardDirectory() / "systemd-boot.toml").string(), &board, &error))
    return state.SkipWithError(error.Text().c_str());
  std::string problem;
  if (emu::ChipsetBoardConfig* chipset = emu::ChipsetConfig(board))
    if (!emu::ParseKeyScript(keys, &chipset->keys, &problem)) return state.SkipWithError(problem.c_str());
  size_t loads = 0;
  uint64_t guestToHost = 0;
  for (auto _ : state) {
    emu::Platform platform(board, emu::DriverKind::kImages);
    platform.Boot();
    if (const emu::ImageLoader* loader = platform.Loader()) loads = loader->Loads().size();
    if (const emu::ImageRuntime* runtime = platform.Runtime()) guestToHost = runtime->Counted().guestToHost;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["images_loaded"] = static_cast<double>(loads);
  state.counters["guest_to_host"] = static_cast<double>(guestToHost);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SystemdBootRefusedKernel(benchmark::State& state) { BootSystemdBoot(state, ""); }
BENCHMARK(BM_SystemdBootRefusedKernel)->Unit(benchmark::kMillisecond);

void BM_SystemdBootSignedKernel(benchmark::State& state) { BootSystemdBoot(state, "<Down>\r"); }
BENCHMARK(BM_SystemdBootSignedKernel)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
