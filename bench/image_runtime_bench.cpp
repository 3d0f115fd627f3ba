// The image runtime against the modules: a call from image code into the host (a service call),
// a call from the host into image code (a notification or protocol member), and a whole boot of
// the default board. The calls use a small PE32+ image made in memory (tests/platform/
// tiny_pe_image.h): a function that returns at once, and one that calls a host function in a loop.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/machine/machine.h"
#include "platform/pe_runtime/image_runtime.h"
#include "support/uefi/base.h"
#include "tests/platform/tiny_pe_image.h"

namespace {

uint64_t EFIAPI HostNothing() { return 0; }
__attribute__((noinline)) uint64_t EFIAPI NativeNothing() {
  benchmark::ClobberMemory();
  return 0;
}

using ReturnAtOnce = uint64_t(EFIAPI*)();
using CallLoop = uint64_t(EFIAPI*)(uint64_t(EFIAPI*)(), uint64_t);

struct BenchRuntime {
  emu::Machine machine;
  emu::ImageRuntime runtime{machine};
  const emu::GuestImage* image = nullptr;
  BenchRuntime() {
    std::string error;
    const std::string path = tiny_image::Write();
    image = runtime.Load(path, "BenchImage", &error);
    std::filesystem::remove(path);
  }
};

void BM_HostToGuestCall_Image(benchmark::State& state) {
  BenchRuntime r;
  if (r.image == nullptr) return state.SkipWithError("bench image not loaded");
  const auto fn = reinterpret_cast<ReturnAtOnce>(r.image->base + tiny_image::kReturnAtOnce);
  for (auto _ : state) benchmark::DoNotOptimize(fn());
}
BENCHMARK(BM_HostToGuestCall_Image);

void BM_HostToGuestCall_Module(benchmark::State& state) {
  ReturnAtOnce fn = NativeNothing;
  benchmark::DoNotOptimize(fn);
  for (auto _ : state) benchmark::DoNotOptimize(fn());
}
BENCHMARK(BM_HostToGuestCall_Module);

void BM_GuestToHostCall_Image(benchmark::State& state) {
  BenchRuntime r;
  if (r.image == nullptr) return state.SkipWithError("bench image not loaded");
  const auto loop = reinterpret_cast<CallLoop>(r.image->base + tiny_image::kCallLoop);
  constexpr uint64_t kCalls = 1000;
  for (auto _ : state) benchmark::DoNotOptimize(loop(HostNothing, kCalls));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCalls));
}
BENCHMARK(BM_GuestToHostCall_Image);

// Boots of the default board, modules against images.
void BM_DefaultBoot(benchmark::State& state) {
  emu::Board board;
  if (!emu::BoardByName("default", &board)) return state.SkipWithError("no default board");
  const auto kind = state.range(0) ? emu::DriverKind::kImages : emu::DriverKind::kModules;
  for (auto _ : state) {
    emu::Platform platform(board, kind);
    platform.Boot();
    if (platform.Drivers().empty() || !platform.Drivers()[0].loaded) return state.SkipWithError("drivers not loaded");
    if (const emu::ImageRuntime* runtime = platform.Runtime()) {
      // Calls across the boundary in one boot.
      state.counters["guest_to_host"] = static_cast<double>(runtime->Counted().guestToHost);
      state.counters["host_to_guest"] = static_cast<double>(runtime->Counted().hostToGuest);
    }
  }
  state.SetLabel(kind == emu::DriverKind::kImages ? "images" : "modules");
}
BENCHMARK(BM_DefaultBoot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_RuntimeStart(benchmark::State& state) {
  emu::Machine machine;
  for (auto _ : state) {
    emu::ImageRuntime runtime(machine);
    benchmark::DoNotOptimize(runtime.Ready());
  }
}
BENCHMARK(BM_RuntimeStart)->Unit(benchmark::kMillisecond);
}  // namespace

namespace {
// A boot whose runtime starts afresh each time (nothing kept from the boot before).
void BM_DefaultBootFreshRuntime(benchmark::State& state) {
  emu::Board board;
  if (!emu::BoardByName("default", &board)) return state.SkipWithError("no default board");
  for (auto _ : state) {
    emu::Platform platform(board, emu::DriverKind::kImages);
    platform.Boot();
    if (platform.Runtime()) platform.Runtime()->Discard();
  }
}
BENCHMARK(BM_DefaultBootFreshRuntime)->Unit(benchmark::kMillisecond);
}  // namespace

namespace {
// The resident size of the process, from /proc/self/statm, in bytes.
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Memory across a long run of boots of one platform (--boots): ten boots to warm up, then a
// hundred, and the growth of the resident size over those hundred as the counter
// `rss_growth_per_100_boots` (the translator's buffer and every per-boot log included).
void BM_MemoryAcrossBoots(benchmark::State& state) {
  emu::Board board;
  if (!emu::BoardByName("default", &board)) return state.SkipWithError("no default board");
  const auto kind = state.range(0) ? emu::DriverKind::kImages : emu::DriverKind::kModules;
  for (auto _ : state) {
    emu::Platform platform(board, kind);
    platform.Boot();
    for (int boot = 1; boot < 10; ++boot) platform.Reboot(), platform.Boot();
    const double warm = ResidentBytes();
    for (int boot = 0; boot < 100; ++boot) platform.Reboot(), platform.Boot();
    state.counters["rss_growth_per_100_boots"] =
        benchmark::Counter(ResidentBytes() - warm, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  }
  state.SetLabel(kind == emu::DriverKind::kImages ? "images" : "modules");
}
BENCHMARK(BM_MemoryAcrossBoots)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
