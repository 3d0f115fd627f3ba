// Option ROM files as real cards carry them: a PE image wrapped by the optionrom tool, presented
// by a PCI device and loaded from its ROM, shown in the report with its IDs, code type and image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/scenario/board_file_fixture.h"
#include "tests/scenario/command_run.h"

namespace {

using BoardFiles = scenario::BoardFileFixture;

const std::string kTool = std::string(DXE_BUILD_DIR) + "/optionrom";
const std::string kFixtures = std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot/";

TEST_F(BoardFiles, AWrappedOptionRomIsPresentedLoadedAndShown) {
  const std::string rom = (dir_ / "card.rom").string();
  scenario::CommandRun wrap = scenario::RunCommand(kTool + " wrap --vendor 0x1234 --device 0x5678 --class 0x020000 " +
                                                   kFixtures + "driver-sha256.efi " + rom + " 2>&1");
  ASSERT_EQ(wrap.status, 0) << wrap.out;
  const scenario::CommandRun show = scenario::RunCommand(kTool + " show " + rom + " 2>&1");
  ASSERT_EQ(show.status, 0) << show.out;
  EXPECT_NE(show.out.find("image 0 at 0x0"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("vendor 0x1234 device 0x5678 class 0x020000, EFI image, last image"), std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find("boot service driver for x64, uncompressed, PE image at 0x"), std::string::npos) << show.out;

  const std::string path = Write("card.toml", R"toml(description = "a plug-in card with its own option ROM"
base = "default"
[[pci_io_devices]]
device_path = "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)"
bus = 3
option_rom = "card.rom"
[[images]]
phase = "ready to boot"
name = "card option ROM"
source = "plug-in card, its ROM"
device_path = "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/Offset(0x0,0x1FF)"
file = "card.rom"
)toml");
  const scenario::CommandRun run = scenario::Bootsim("--board " + path);
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* line : {"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0): ", "PCI expansion ROM\n", "image 0 at 0x0",
                           "vendor 0x1234 device 0x5678 class 0x020000, EFI image, last image",
                           "boot service driver for x64, uncompressed, PE image at 0x", "load card option ROM"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // The image loaded is the one inside the ROM (the driver the board's "db" admits), not the ROM.
  const size_t load = run.out.find("load card option ROM");
  ASSERT_NE(load, std::string::npos);
  const std::string request = run.out.substr(load, run.out.find("\n    [", load + 1) - load);
  EXPECT_NE(request.find("(" + std::to_string(std::filesystem::file_size(kFixtures + "driver-sha256.efi")) + " bytes)"),
            std::string::npos)
      << request;
  // Signed under the board's "db": admitted once the end of DXE has passed.
  EXPECT_NE(request.find("outcome admitted"), std::string::npos) << request;
  // The tool refuses what is no PE image, and a ROM it cannot read back.
  Write("not.efi", "hello");
  EXPECT_EQ(scenario::RunCommand(kTool + " wrap --vendor 1 --device 2 " + (dir_ / "not.efi").string() + " " +
                                 (dir_ / "x.rom").string() + " 2>&1")
                .status,
            1);
  EXPECT_EQ(scenario::RunCommand(kTool + " show " + (dir_ / "not.efi").string() + " 2>&1").status, 1);
  EXPECT_EQ(scenario::RunCommand(kTool + " wrap --vendor 0x10000 --device 2 a b 2>&1").status, 2);
}

}  // namespace
