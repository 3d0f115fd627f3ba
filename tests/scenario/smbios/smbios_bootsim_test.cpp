// The SMBIOS section of the simulator's report: every record the board driver added, field by
// field with its strings, and the smbios.bin its export writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/scenario/command_run.h"

namespace {

TEST(SmbiosBootsim, ReportShowsTheDriversRecordsFieldByFieldAndExportsTheTable) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("smbios_bootsim_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  const scenario::CommandRun run = scenario::Bootsim("--export " + dir.string());
  EXPECT_EQ(run.status, 0);
  const std::string& out = run.out;
  const size_t section = out.find("\nSMBIOS\n");
  ASSERT_NE(section, std::string::npos) << out;
  const std::string text = out.substr(section);
  for (const char* line : {
           "SMBIOS 3.2 entry point",
           "type 7 (Cache Information), 27 bytes, added by BoardPlatformDxe",
           "05 Cache Configuration: 0x0182 (386) level 3, enabled, not socketed, write-back",
           "13 Maximum Cache Size 2: 0x00006000 (24576) 24 MiB",
           "type 4 (Processor Information), 48 bytes, added by BoardPlatformDxe",
           "04 Socket Designation: 1 \"U3E1\"",
           "1A L1 Cache Handle: 0x0007 (7)",  // after the earlier firmware's seven records
           "22 Part Number: 6 \"To Be Filled By O.E.M.\"",
           "2A Core Count 2: 0x0008 (8)",
           "type 221 (OEM Firmware Version Information), 82 bytes, added by BoardPlatformDxe",
           "element 0: \"Lan Phy Version\" version 0.0.0.340 (0x00.0x00.0x00.0x0154)",
           "element 2: \"Debug Mode Status\" [Disabled]",
           "element 8: \"GOP Version\" version 0.33.0.4160 (0x00.0x21.0x00.0x1040)",
           "14=\"Platform Version\"",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("fault:"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::exists(dir / "smbios.bin"));
  std::filesystem::remove_all(dir);
}

}  // namespace
