// The simulator's "Platform health (PHAT)" section, its ACPI export checked by the ACPI
// disassembler of the field (iasl), and --boots: several boots in a row with the statistic and
// the error records visible across them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/scenario/command_run.h"

namespace {

namespace fs = std::filesystem;

fs::path TempDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  return dir;
}

std::string Section(const std::string& out, const std::string& from) {
  const size_t at = out.find("\nPlatform health (PHAT)\n", out.find(from));
  return at == std::string::npos ? std::string() : out.substr(at, out.find("\n\n", at + 2) - at);
}

TEST(PhatBootsim, TheDefaultBootShowsTheTableItsRecordsAndTheErrorRecord) {
  const scenario::CommandRun run = scenario::Bootsim("");
  EXPECT_EQ(run.status, 0);
  const std::string text = Section(run.out, "");
  ASSERT_FALSE(text.empty()) << run.out;
  for (const char* line : {
           "RSDP at ",
           "revision 2",
           "checksums ok",
           "XSDT at ",
           "RSDT at ",
           "[ready to boot] BoardPlatformDxe install PHAT key 2: Success",
           "[ExitBootServices (refresh)] BoardPlatformDxe uninstall PHAT key 2: Success",
           "[ExitBootServices (refresh)] BoardPlatformDxe install PHAT key 3: Success",
           "checksum ok)",
           "OS loader StartImage at ",
           "signature \"PHAT\", length 585, revision 1",
           "(verified)",
           "OEM revision 5, creator \"MSFT\" revision 0x0100000D",
           "firmware version data, 124 bytes, revision 1, 4 elements",
           "producer \"MBRD\"",
           "device path \"PciRoot(0x0)\", data offset 54",
           "AmHealthy 0 (errors found)",
           "device path \"MemoryMapped(0xB,0xFE0B0000,0xFE0BFFFF)\"",
           "device path \"VenHw(7C2E9A06-51BD-4F38-A460-9B17E32D85C1)\"",
           "board: average boot time ",
           "boot count 1",
           "update entry: {0C7E1D94-8A3B-4B65-B20F-316DC857E40A} EcFirmwareImage last updated 2026-12-03 08:12:55",
           "[ready to boot] BoardPlatformDxe write \"HwErrRec0000\": Success",
           "section: offset 200, length 108, type {A30DFF09-56BF-4622-A9E7-399B0A79E7C7}",
           "layout: valid CPER record",
           "hardware error records in the store: \"HwErrRec0000\" (308 bytes)",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("WRONG"), std::string::npos) << text;
  EXPECT_EQ(text.find("INVALID"), std::string::npos) << text;
  EXPECT_EQ(text.find("problem"), std::string::npos) << text;
}

TEST(PhatBootsim, SeveralBootsShowTheStatisticAndTheSlowBootsErrorRecord) {
  const scenario::CommandRun run = scenario::Bootsim("--boots 3");
  EXPECT_EQ(run.status, 0);
  for (int boot = 1; boot <= 3; ++boot)
    EXPECT_NE(run.out.find("=== Boot " + std::to_string(boot) + " of 3 ==="), std::string::npos);
  const std::string second = Section(run.out, "=== Boot 2 of 3");
  const std::string third = Section(run.out, "=== Boot 3 of 3");
  EXPECT_NE(second.find("\"MotherBoardHealth\": average boot time "), std::string::npos);
  EXPECT_NE(second.find("boot count 2"), std::string::npos) << second;
  EXPECT_NE(third.find("boot count 3"), std::string::npos) << third;
  EXPECT_NE(third.find("[ExitBootServices] BoardPlatformDxe write \"HwErrRec0001\": Success"), std::string::npos)
      << third;
  EXPECT_NE(third.find("body: AmHealthy 0, device {93A41C2F-A09F-E7C2-AC1F-F2488F03EEC3}"), std::string::npos);

  const scenario::CommandRun json = scenario::Bootsim("--boots 2 --json");
  EXPECT_EQ(json.status, 0);
  const auto report = nlohmann::json::parse(json.out);
  ASSERT_EQ(report["boots"].size(), 2u);
  EXPECT_EQ(report["boots"][1]["sections"]["phat"]["motherBoardHealth"]["bootCount"], 2);
  EXPECT_EQ(report["boots"][1]["sections"]["phat"]["boot"], 2);

  for (const char* bad : {"--boots 0", "--boots x", "--boots"}) EXPECT_EQ(scenario::Bootsim(bad).status, 2) << bad;
}

// The exported tables, disassembled by iasl: header fields as the operating system sees them and
// no checksum complaint. The ACPI 2020 disassembler knows the FPDT and the root tables field by
// field; of the PHAT it checks the header and the checksum.
TEST(PhatBootsim, TheExportedTablesDisassembleCleanly) {
  if (scenario::RunCommand("command -v iasl >/dev/null").status != 0) GTEST_SKIP() << "iasl (acpica-tools) missing";
  const fs::path dir = TempDir("phat_export");
  ASSERT_EQ(scenario::Bootsim("--export " + dir.string()).status, 0);
  for (const char* name : {"RSDP", "XSDT", "RSDT", "FPDT", "PHAT"})
    EXPECT_TRUE(fs::exists(dir / "acpi" / (std::string(name) + ".dat")));
  EXPECT_EQ(fs::file_size(dir / "acpi" / "RSDP.dat"), 36u);
  EXPECT_EQ(fs::file_size(dir / "acpi" / "PHAT.dat"), 585u);
  auto disassemble = [&](const std::string& name) {
    const scenario::CommandRun run =
        scenario::RunCommand("cd " + (dir / "acpi").string() + " && iasl -d " + name + ".dat 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Incorrect checksum"), std::string::npos) << run.out;
    std::ifstream in(dir / "acpi" / (name + ".dsl"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string phat = disassemble("PHAT");
  EXPECT_NE(phat.find("Signature : \"PHAT\""), std::string::npos) << phat;
  EXPECT_NE(phat.find("Table Length : 00000249"), std::string::npos);
  EXPECT_NE(phat.find("Oem Revision : 00000005"), std::string::npos);
  EXPECT_NE(phat.find("Asl Compiler ID : \"MSFT\""), std::string::npos);
  EXPECT_NE(phat.find("Asl Compiler Revision : 0100000D"), std::string::npos);
  EXPECT_EQ(phat.find("Incorrect checksum"), std::string::npos);
  const std::string fpdt = disassemble("FPDT");
  EXPECT_NE(fpdt.find("FPDT Boot Record Address : 00000000"), std::string::npos) << fpdt;
  const std::string xsdt = disassemble("XSDT");
  EXPECT_NE(xsdt.find("ACPI Table Address   1 :"), std::string::npos) << xsdt;
  EXPECT_EQ(xsdt.find("ACPI Table Address   2 :"), std::string::npos) << "FPDT and one PHAT";
  const std::string rsdt = disassemble("RSDT");
  EXPECT_NE(rsdt.find("ACPI Table Address   1 :"), std::string::npos) << rsdt;
  // The error record is exported like every other variable.
  EXPECT_TRUE(fs::exists(dir / "variables" / "HwErrRec0000-414e6bdd-e47b-47cc-b244-bb61020cf516"));
  fs::remove_all(dir);
}

}  // namespace
