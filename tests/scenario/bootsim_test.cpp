// The simulator as a user runs it: its help, the default boot, the exported artifacts and its
// exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/scenario/command_run.h"
#include "tests/scenario/xml_document.h"

namespace {

using scenario::Bootsim;
using scenario::CommandRun;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Bootsim, HelpExplainsTheSimulatorAndItsOptions) {
  const CommandRun run = Bootsim("--help");
  EXPECT_EQ(run.status, 0);
  for (const char* word :
       {"--export", "--board", "--list-boards", "--json", "--modules", "Exit status", "BoardPlatformDxe"})
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

TEST(Bootsim, DefaultBoardBootsEveryPhaseWithoutDriverFaults) {
  const CommandRun run = Bootsim("");
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* line : {"== driver entry", "entered BoardPlatformDxe -> Success",
                           "entered ImageSecurityDxe -> Success", "entered KavrelBootDxe -> Success",
                           "== end of DXE", "== ready to boot", "== ExitBootServices", "value 0x03101019",
                           "driver allocations live at the end (BoardPlatformDxe ", "no driver faults"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

TEST(Bootsim, ExportWritesEfivarfsVariablesPostCodesAndTheJsonReport) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "bootsim-export";
  std::filesystem::remove_all(dir);
  const CommandRun run = Bootsim("--export " + dir.string());
  ASSERT_EQ(run.status, 0) << run.out;

  // efivarfs: the 4-byte attribute word, then the data.
  const std::string lang = ReadFile(dir / "variables" / "PlatformLang-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(lang, std::string("\x07\0\0\0en-US\0", 10));

  EXPECT_TRUE(std::filesystem::exists(dir / "post-codes.txt"));
  const nlohmann::json report = nlohmann::json::parse(ReadFile(dir / "report.json"));
  EXPECT_EQ(report["board"], "default");
  EXPECT_EQ(report["phases"].size(), 8u);
  EXPECT_EQ(report["drivers"].size(), 3u);

  // The pictures, read strictly: the chart, and the page holding it and the memory picture.
  const scenario::XmlDocument chart(ReadFile(dir / "boot.svg"));
  ASSERT_TRUE(chart.WellFormed()) << chart.Errors();
  EXPECT_EQ(chart.Texts("//svg:text[@class='phase-name']").size(), 8u);
  const scenario::XmlDocument page(ReadFile(dir / "report.html"));
  ASSERT_TRUE(page.WellFormed()) << page.Errors();
  EXPECT_EQ(page.Nodes("//h:details[@id='chart']/h:figure/svg:svg").size(), 1u);
  EXPECT_EQ(page.Nodes("//h:details[@id='memory']/h:figure/svg:svg").size(), 1u);
  EXPECT_EQ(page.Nodes("//h:details[@id='section-mtrrs']").size(), 1u);
}

TEST(Bootsim, UsageErrorsExitWithStatusTwo) {
  EXPECT_EQ(Bootsim("--no-such-option").status, 2);
  EXPECT_EQ(Bootsim("--board no-such-board").status, 2);
  EXPECT_EQ(Bootsim("--export").status, 2);
  EXPECT_EQ(Bootsim("--export ''").status, 2);
  EXPECT_EQ(Bootsim("--modules ''").status, 2);
}

// An export into the directory of an earlier one replaces what that export wrote, stale files
// included, and leaves files of others alone; a non-empty directory that is no export is refused.
TEST(Bootsim, ExportingAgainReplacesTheEarlierExportOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "bootsim-reexport";
  fs::remove_all(dir);
  ASSERT_EQ(Bootsim("--export " + dir.string()).status, 0);
  // A variable the earlier boot had and this one will not: listed in the earlier manifest.
  const fs::path stale = dir / "variables" / "Gone-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  std::ofstream(stale) << "x";
  std::ofstream(dir / ".bootsim-export", std::ios::app) << "variables/Gone-8be4df61-93ca-11d2-aa0d-00e098032b8c\n";
  std::ofstream(dir / "notes.txt") << "mine";
  ASSERT_EQ(Bootsim("--export " + dir.string()).status, 0);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "report.json"));
  // The bare SMBIOS table is the dump without its 32-byte entry-point block.
  const std::string dump = ReadFile(dir / "smbios.bin"), table = ReadFile(dir / "smbios-table.bin");
  ASSERT_GT(dump.size(), 32u);
  EXPECT_EQ(table, dump.substr(32));
  fs::remove_all(dir);

  const fs::path other = fs::path(testing::TempDir()) / "bootsim-not-an-export";
  fs::remove_all(other);
  fs::create_directories(other);
  std::ofstream(other / "keep.txt") << "keep";
  const CommandRun refused =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --export " + other.string() + " 2>&1");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.out.find("holds no earlier export"), std::string::npos) << refused.out;
  EXPECT_EQ(ReadFile(other / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(other / "variables"));
  fs::remove_all(other);
}

TEST(Bootsim, AnExportThatCannotBeWrittenExitsWithStatusTwo) {
  // A directory below a regular file cannot be created, whoever runs the test.
  const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "bootsim-export-blocker";
  std::ofstream(file) << "x";
  const CommandRun run =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --export " + (file / "out").string() + " 2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("no driver faults"), std::string::npos) << "the boot itself still ran and printed";
  EXPECT_NE(run.out.find("Not a directory"), std::string::npos) << "the reason is named\n" << run.out;
  std::filesystem::remove(file);
}

TEST(Bootsim, JsonOutputIsTheReport) {
  const CommandRun run = Bootsim("--json");
  ASSERT_EQ(run.status, 0);
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["phases"][0]["phase"], "driver entry");
  // Live allocations are the drivers' own, counted by driver; the emulated components' are not.
  size_t sum = 0;
  std::vector<std::string> owners;
  for (const auto& [owner, n] : report["live_driver_allocations_by_driver"].items()) {
    owners.push_back(owner);
    sum += n.get<size_t>();
  }
  EXPECT_EQ(owners, (std::vector<std::string>{"BoardPlatformDxe", "ImageSecurityDxe", "KavrelBootDxe"}));
  EXPECT_EQ(sum, report["live_driver_allocations"].get<size_t>());
}

}  // namespace
