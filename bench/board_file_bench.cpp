// Reading board files: the text form of a boot-disk image path back to its bytes, and a whole
// board file read into its board (the base board built, the file's keys checked and applied, the
// images it names read), against building the default board alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/boards/board_file.h"
#include "platform/services/device_path_builder.h"

namespace {

void BM_ParseDevicePathText(benchmark::State& state) {
  const std::string text =
      "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,1F3E5A77-2B4C-4D6E-8F90-A1B2C3D4E5F6,0x800,0x3FF800)/"
      "\\EFI\\BOOT\\BOOTX64.EFI";
  std::vector<uint8_t> path;
  std::string error;
  for (auto _ : state) {
    benchmark::DoNotOptimize(emu::ParseDevicePathText(text, &path, &error));
    benchmark::DoNotOptimize(path.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDevicePathText);

void BM_DefaultBoard(benchmark::State& state) {
  for (auto _ : state) {
    emu::Board board = emu::DefaultBoard();
    benchmark::DoNotOptimize(board.setup.data());
  }
}
BENCHMARK(BM_DefaultBoard)->Unit(benchmark::kMillisecond);

void BM_LoadBoardFile(benchmark::State& state) {
  const std::string path = emu::BoardFileDirectory() + "/own-signed-image.toml";
  for (auto _ : state) {
    emu::Board board;
    emu::BoardFileError error;
    if (!emu::LoadBoardFile(path, &board, &error)) {
      state.SkipWithError(error.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(board.setup.data());
  }
}
BENCHMARK(BM_LoadBoardFile)->Unit(benchmark::kMillisecond);

}  // namespace
