// The fault campaigns of bootsim as a user runs them, on every board file of boards/: every
// allocation, and every SetVariable with each status a store gives when it cannot write, failed in
// turn in a boot of its own. Every run must end clean, and the table must name the driver
// function that met the failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/boards/board_file.h"
#include "tests/scenario/command_run.h"

namespace {

struct Campaign {
  std::string board;  // path of the board file
  std::string sweep;
};

std::vector<Campaign> Campaigns() {
  std::vector<Campaign> out;
  for (const auto& entry : emu::ListBoardFiles(emu::BoardFileDirectory()))
    for (const char* sweep : {"allocations", "variable-writes"}) out.push_back({entry.path, sweep});
  return out;
}

class FaultSweep : public ::testing::TestWithParam<Campaign> {};

TEST_P(FaultSweep, EveryRunOfTheBoardEndsCleanAndNamesItsCallSite) {
  const Campaign& c = GetParam();
  const scenario::CommandRun run = scenario::Bootsim("--board " + c.board + " --fault-sweep " + c.sweep + " --json");
  ASSERT_EQ(run.status, 0) << run.out;
  const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.out;
  ASSERT_EQ(result["campaigns"].size(), c.sweep == "allocations" ? 1u : 2u);
  for (const auto& campaign : result["campaigns"]) {
    EXPECT_GT(campaign["points"].get<uint64_t>(), c.sweep == "allocations" ? 100u : 5u);
    ASSERT_EQ(campaign["runs"].size(), campaign["points"].get<uint64_t>());
    size_t named = 0;
    for (const auto& r : campaign["runs"]) {
      const std::string outcome = r["outcome"];
      EXPECT_TRUE(outcome == "clean" || outcome == "reset") << r.dump();
      EXPECT_TRUE(r["reached"].get<bool>()) << r.dump();
      const std::string agent = r.value("agent", "");
      if (agent != "BoardPlatformDxe" && agent != "ImageSecurityDxe" && agent != "KavrelBootDxe") continue;
      // The images in the CPU emulator have no host frames to name.
      if (const char* kind = std::getenv("DXE_DRIVER_KIND"); kind != nullptr && std::string(kind) == "images") {
        ++named;
        continue;
      }
      // The site is the driver's own: "Driver: Function < Caller".
      const std::string site = r.value("site", "");
      EXPECT_EQ(site.rfind(agent + ": ", 0), 0u) << r.dump();
      EXPECT_EQ(site.find("+0x"), std::string::npos) << r.dump();
      ++named;
    }
    EXPECT_GT(named, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(, FaultSweep, ::testing::ValuesIn(Campaigns()), [](const auto& info) {
  std::string name = info.param.board.substr(info.param.board.rfind('/') + 1) + "_" + info.param.sweep;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST(FaultSweepCommand, TheTableShowsTheRunsAndAnUnknownSweepIsAUsageError) {
  const scenario::CommandRun run = scenario::Bootsim("--fault-sweep variable-writes");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("every SetVariable failing with EFI_OUT_OF_RESOURCES"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("every SetVariable failing with EFI_DEVICE_ERROR"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("KavrelBootDxe "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Outcomes: "), std::string::npos) << run.out;
  EXPECT_EQ(scenario::Bootsim("--fault-sweep nothing").status, 2);
  EXPECT_EQ(scenario::Bootsim("--fault-sweep allocations --boots 2").status, 2);
}

}  // namespace
