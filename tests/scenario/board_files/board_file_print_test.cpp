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

// A chain of two files that uses the sections written back as given and the data sections'
// optional values: printed into another directory (the files it names found by absolute path),
// read back and booted, it gives the same report, and prints the same again.
TEST_F(BoardPrints, AChainOfFilesWithEveryKindOfSectionPrintsBackToTheSameBoot) {
  Write("option.bin", std::string("\x01\x02\x03", 3));
  Write("mine.toml", R"(
description = "the base of the chain"
base = "audit"

[processors]
count = 4
disabled = [2]

[[mtrrs.processor]]
index = 3
default_type = 0xC06

[chipset]
dma_protection = 0
processor_signature = 0x000906EA
set_memory_attributes_answers = ["EFI_DEVICE_ERROR"]
sideband_function_maps = [ { port = 0x81, value = 0x1032 } ]

[controller_mailbox]
busy_reads = 2
registers = [ { offset = 0x10, value = 0x1234 } ]

[[link_controllers]]
root_port = "platform-controller"
root_port_number = 3
security_level = 3

[console]
keys = "x<Esc>y"

[[cmos]]
index = 0x40
value = 0x7

[[pcds]]
token = 0x4321
uint32 = 7

[[variables]]
name = "BoardFile"
guid = "11111111-2222-3333-4444-555555555555"
file = "option.bin"

[[setup_bytes]]
offset = 100
value = 0x5A

[[hobs]]
guid = "99999999-8888-7777-6666-555555555555"
hex = "0102030405"

[[faults]]
kind = "pcd-set"
status = "EFI_OUT_OF_RESOURCES"

[variable_store]
capacity = 0x40000

[tpm]
crtm_version = "MY.CRTM.1"
[[tpm.measurements]]
pcr = 1
text = "earlier firmware"

[smbios]
minor_version = 5
[[smbios.processors]]
socket = 0
version_string = 1
manufacturer_string = 0
strings = ["v", "m"]

[phat]
capsule_last = "Capsule0001"
[[phat.capsules]]
index = 1
image_type = "6b3c2a50-41d7-4f2a-9c11-5e08a43d7219"
processed = 2026-11-30T09:41:07-05:00
[[phat.fmps]]
name = "Updater"
image_type = "6b3c2a50-41d7-4f2a-9c11-5e08a43d7219"

[[expect]]
variable = "BoardFile"
guid = "11111111-2222-3333-4444-555555555555"
hex = "010203"
)");
  const std::string child = Write("child.toml", R"(
description = "the end of the chain"
base = "mine"

[chipset]
smi_enable = 0x1

[[variables]]
name = "ChildText"
text = "hello"

[variable_store]
max_variable_size = 0x2000

[rules]
expect = ["tpl-limit"]
)");
  const emu::Board board = Load(child);
  std::vector<std::string> unprinted;
  const std::string printed = emu::PrintBoardFile(board, &unprinted);
  EXPECT_TRUE(unprinted.empty()) << unprinted.front();
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  const std::string copy = (elsewhere / "child.toml").string();
  std::ofstream(copy, std::ios::binary) << printed;
  const emu::Board again = Load(copy);
  EXPECT_EQ(emu::PrintBoardFile(again), printed);
  EXPECT_EQ(BootReport(again), BootReport(board));
  EXPECT_NE(printed.find("base = \"audit\""), std::string::npos);
  EXPECT_NE(printed.find("keys = \"x<Esc>y\""), std::string::npos);
  EXPECT_NE(printed.find("processed = 2026-11-30T09:41:07-05:00"), std::string::npos);
  // Both files' variables, in order; of the variable store, both files' keys.
  EXPECT_LT(printed.find("name = 'BoardFile'"), printed.find("name = 'ChildText'")) << printed;
  EXPECT_NE(printed.find("capacity = 0x40000"), std::string::npos);
  EXPECT_NE(printed.find("max_variable_size = 0x2000"), std::string::npos);
}

}  // namespace
