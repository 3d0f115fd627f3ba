// The SMBIOS table of a booted board, exported as smbios.bin, read back by dmidecode the way a
// field engineer would read a dump taken from the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/report/artifact_export.h"
#include "platform/report/boot_report.h"
#include "platform/services/smbios_service.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/report_samples.h"

namespace {

namespace fs = std::filesystem;

bool HaveDmidecode() { return std::system("dmidecode --version >/dev/null 2>&1") == 0; }

// Boots the board, exports it as bootsim --export does, and returns the dump's path.
std::string ExportDump(emu::Board board, const std::string& name) {
  emu::Platform platform(board);
  platform.Boot();
  const fs::path dir = fs::temp_directory_path() / ("smbios_dump_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::string error;
  EXPECT_TRUE(emu::ExportBootArtifacts(platform, scenario::Report(platform), dir.string(), &error)) << error;
  const fs::path file = dir / "smbios.bin";
  EXPECT_TRUE(fs::exists(file));
  // The file is the entry point (table address rewritten to 32), then the table itself.
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, emu::SmbiosServiceOf(platform)->DumpImage());
  return file.string();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SmbiosDmidecode, DecodesTheProcessorAndCacheRecordsOfTheDefaultBoard) {
  if (!HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed";
  const std::string dump = ExportDump(emu::DefaultBoard(), "default");
  const std::string out = scenario::RunCommand("dmidecode --from-dump " + dump + " 2>&1").out;
  fs::remove_all(fs::path(dump).parent_path());
  EXPECT_NE(out.find("SMBIOS 3.2.0 present."), std::string::npos) << out;
  EXPECT_EQ(out.find("checksum"), std::string::npos) << out;  // no "Invalid entry point checksum"
  EXPECT_EQ(out.find("Invalid"), std::string::npos) << out;

  EXPECT_EQ(Count(out, "DMI type 7, 27 bytes"), 3u) << out;
  for (const char* level :
       {"Configuration: Enabled, Not Socketed, Level 1", "Configuration: Enabled, Not Socketed, Level 2",
        "Configuration: Enabled, Not Socketed, Level 3", "Socket Designation: L1 Cache", "Installed Size: 10 MB",
        "Maximum Size: 24 MB", "Associativity: 16-way Set-associative"})
    EXPECT_NE(out.find(level), std::string::npos) << level << "\n" << out;

  EXPECT_EQ(Count(out, "DMI type 4, 48 bytes"), 1u) << out;
  for (const char* field : {"Socket Designation: U3E1", "Manufacturer: Board Processor Maker",
                            // The caches come after the earlier firmware's seven records (BIOS,
                            // system, the memory array, its two DIMMs and two mapped ranges).
                            "Version: x86-64 Processor @ 3.20GHz", "L1 Cache Handle: 0x0007", "L2 Cache Handle: 0x0008",
                            "L3 Cache Handle: 0x0009", "Serial Number: To Be Filled By O.E.M.", "Core Count: 8",
                            "Thread Count: 16", "Max Speed: 4800 MHz"})
    EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out;

  // The OEM record is there as dmidecode shows records of types it does not know.
  EXPECT_NE(out.find("DMI type 221, 82 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("End Of Table"), std::string::npos) << out;
}

TEST(SmbiosDmidecode, ASmbios30TableHasNineteenByteCacheRecords) {
  if (!HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed";
  emu::Board board = emu::DefaultBoard();
  emu::SmbiosConfig(board)->minorVersion = 0;
  const std::string dump = ExportDump(board, "v30");
  const std::string out = scenario::RunCommand("dmidecode --from-dump " + dump + " --type 7 2>&1").out;
  fs::remove_all(fs::path(dump).parent_path());
  EXPECT_NE(out.find("SMBIOS 3.0.0 present."), std::string::npos) << out;
  EXPECT_EQ(Count(out, "DMI type 7, 19 bytes"), 3u) << out;
  EXPECT_NE(out.find("Installed Size: 24 MB"), std::string::npos) << out;
}

}  // namespace

namespace {

// A part with more cores than the 8-bit fields hold, and a socket without its level 2 cache: the
// way dmidecode reads them is the way an operating system will.
TEST(SmbiosDmidecode, LargeCountsAndAMissingCacheLevelReadAsTheStandardMeansThem) {
  if (!HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed";
  emu::Board board = emu::DefaultBoard();
  emu::SmbiosBoardConfig* config = emu::SmbiosConfig(board);
  config->processors[0].cores = 300;
  config->processors[0].enabled = 300;
  config->processors[0].threads = 600;
  config->caches.erase(config->caches.begin() + 1);
  const std::string dump = ExportDump(board, "large_counts");
  const std::string out = scenario::RunCommand("dmidecode --from-dump " + dump + " --type 4 2>&1").out;
  fs::remove_all(fs::path(dump).parent_path());
  for (const char* field :
       {"Core Count: 300", "Core Enabled: 300", "Thread Count: 600", "L2 Cache Handle: Not Provided"})
    EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out;
}

}  // namespace
