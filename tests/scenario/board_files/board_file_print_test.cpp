// Printed boards: every board of boards/ printed as a board file (its base included), read back
// and booted gives the same report byte for byte; the printer prints every key its reader knows;
// and boards/default.toml is the default board's printout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/boards/board_file.h"
#include "platform/boards/board_file_printer.h"
#include "platform/boot/platform.h"
#include "platform/report/boot_report.h"
#include "tests/scenario/board_file_fixture.h"
#include "tests/scenario/command_run.h"

namespace {

using BoardPrints = scenario::BoardFileFixture;

std::string BootReport(const emu::Board& board) {
  emu::Platform platform(board);
  platform.Boot();
  return emu::RenderBootReport(emu::BuildBootReport(platform), platform.GetBoard());
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

// Each board printed, read back from a file of the same name elsewhere, printed again and booted:
// the same printout and the same report. Every key of the reader's tables is printed or skipped
// with its reason.
TEST_F(BoardPrints, EveryRepositoryBoardPrintedAndReadBackBootsTheSameReport) {
  const auto boards = emu::ListBoardFiles(emu::BoardFileDirectory());
  ASSERT_GE(boards.size(), 5u);
  for (const auto& entry : boards) {
    SCOPED_TRACE(entry.path);
    const emu::Board board = Load(entry.path);
    std::vector<std::string> unprinted;
    const std::string printed = emu::PrintBoardFile(board, &unprinted);
    EXPECT_TRUE(unprinted.empty()) << "keys the reader knows and the printer does not print: " << unprinted.front();
    const std::string copy = Write(entry.name + ".toml", printed);
    const emu::Board again = Load(copy);
    EXPECT_EQ(emu::PrintBoardFile(again), printed);
    EXPECT_EQ(again.warnings.size(), board.warnings.size());
    EXPECT_EQ(BootReport(again), BootReport(board));
  }
}

// A key the reader takes but the printer leaves out is named: the check the test above relies on.
TEST_F(BoardPrints, APrinterThatFallsBehindItsReaderIsNamed) {
  emu::board_file::Printer printer;
  static constexpr const char* kKeys[] = {"present", "colour"};
  {
    emu::board_file::Section s(printer, "[widget]", "widget", kKeys);
    s.Set("present", "true");
  }
  ASSERT_EQ(printer.Unprinted().size(), 1u);
  EXPECT_EQ(printer.Unprinted()[0], "widget.colour");
}

// The repository shows the default board as data: boards/default.toml is what --print-board
// writes for it. When this fails, regenerate it with
//   build/host/bootsim --print-board default > boards/default.toml
TEST_F(BoardPrints, TheDefaultBoardFileIsTheDefaultBoardsPrintout) {
  const std::string path = emu::BoardFileDirectory() + "/default.toml";
  const scenario::CommandRun run = scenario::Bootsim("--print-board default");
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == ReadText(path))
      << "boards/default.toml is stale: build/host/bootsim --print-board default > boards/default.toml";
}

// --print-board of a file that does not hold: its line and key, exit 2, nothing printed.
TEST_F(BoardPrints, PrintingABadBoardFileIsRefused) {
  const std::string path = Write("bad.toml", "description = \"x\"\n[processors]\ncount = 0\n");
  const scenario::CommandRun run =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --print-board " + path + " 2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "bootsim: " + path + ":3: processors.count: must be from 1 to 256 (is 0)\n");
}

}  // namespace
