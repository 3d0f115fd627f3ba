// What the simulator shows of the board driver's entry on the default board.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/scenario/command_run.h"

namespace {

TEST(BoardMainBootsim, ShowsProgressCodesSetupChangesRegisterTableAndWindow) {
  const std::string out = scenario::Bootsim("").out;
  for (const char* line :
       {"  POST 0x7600\n       trace: \"POSTCODE = <00007600>\"",
        "  POST 0x767F\n       trace: \"POSTCODE = <0000767F>\"",
        "memory attributes set by BoardPlatformDxe: 0xC0000000 +0x10000000 -> UC|RUNTIME (Success)",
        "Board chipset (BoardPlatformDxe)",
        "\"Setup\" written by BoardPlatformDxe, 5916 bytes -> Success: 1 byte changed",
        "byte 2150 (0x866): 0x00 -> 0x01",
        "\"SaSetup\" written by BoardPlatformDxe, 1271 bytes -> Success: 1 byte changed",
        "byte 194 (0xC2): 0x01 -> 0x00", "controller registers read through the mailbox at 0xFE000000: 48 commands",
        "(data area offset 2620), a page of memory type 10 (ACPI NVS) allocated by BoardPlatformDxe",
        "0x1000=0x50431000 0x1004=0x50431004", "the last 0x1164=0x50431164",
        "PCI Express window now: 0xC0000000 +0x10000000 UC|RUNTIME; 0xD0000000 +0x10000000 UC;"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST(BoardMainBootsim, JsonReportCarriesTheChipsetSection) {
  const nlohmann::json report = nlohmann::json::parse(scenario::Bootsim("--json").out)["boots"][0];
  const auto& chipset = report["sections"]["chipset"];
  EXPECT_EQ(chipset["controller_register_table"]["values"].size(), 48u);
  EXPECT_NE(chipset["controller_register_table"]["address"].get<uint32_t>(), 0u);
  ASSERT_EQ(chipset["setup_writes"]["Setup"].size(), 1u);
  EXPECT_EQ(chipset["setup_writes"]["Setup"][0]["changes"][0]["offset"], 2150);
}

}  // namespace
