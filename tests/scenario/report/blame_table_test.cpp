// The cost of each driver and component in a boot ("blame"): the report's table agrees with what
// the boot recorded, charges each run's time and allocations to the code that ran (nested runs to
// their own agent), names the culprit of each fault, and keeps host time out of the default report.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/boards/board_file.h"
#include "platform/report/blame_table.h"
#include "platform/report/boot_report.h"
#include "platform/report/report_page.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/command_run.h"

namespace {

using emu::Board;
using emu::Phase;
using emu::Platform;
using nlohmann::json;

// A board of boards/ by name.
bool LoadRepositoryBoard(const std::string& name, Board* board) {
  for (const auto& entry : emu::ListBoardFiles(emu::BoardFileDirectory()))
    if (entry.name == name) {
      emu::BoardFileError error;
      return emu::LoadBoardFile(entry.path, board, &error);
    }
  return false;
}

std::map<std::string, json> RowsByAgent(const json& blame) {
  std::map<std::string, json> rows;
  for (const json& r : blame["rows"]) rows[r["agent"].get<std::string>()] = r;
  return rows;
}

// Each count of the table, taken again from the report's own records of the boot.
TEST(BlameTable, AgreesWithTheBootsRecordsOnEveryBoard) {
  for (const char* name : {"default", "audit", "two-socket-workstation", "link-controllers"}) {
    SCOPED_TRACE(name);
    Board board;
    ASSERT_TRUE(LoadRepositoryBoard(name, &board));
    Platform platform(board);
    platform.Boot();
    const json report = emu::BuildBootReport(platform);
    const json& blame = report["blame"];
    EXPECT_FALSE(blame["host_time"].get<bool>());
    EXPECT_FALSE(blame["guest_instructions"].get<bool>());
    // The drivers lead, in the board's order.
    ASSERT_GE(blame["rows"].size(), board.drivers.size());
    for (size_t i = 0; i < board.drivers.size(); ++i) {
      EXPECT_EQ(blame["rows"][i]["agent"], board.drivers[i]);
      EXPECT_TRUE(blame["rows"][i]["driver"].get<bool>());
    }
    std::map<std::string, uint64_t> runs, variables, installs;
    uint64_t topLevelNs = 0;
    for (const json& phase : report["phases"]) {
      for (const json& run : phase["runs"]) {
        runs[run["agent"]] += run.value("repeats", 1);
        if (run["depth"] == 0) topLevelNs += run["end_ns"].get<uint64_t>() - run["start_ns"].get<uint64_t>();
      }
      for (const json& w : phase["variable_writes"]) ++variables[w["agent"]];
      for (const json& p : phase["protocols"])
        if (p["action"] == "install") ++installs[p["agent"]];
    }
    uint64_t chargedNs = 0;
    for (const json& row : blame["rows"]) {
      const std::string agent = row["agent"];
      SCOPED_TRACE(agent);
      EXPECT_FALSE(row.contains("host_ns"));
      EXPECT_FALSE(row.contains("guest_instructions"));
      EXPECT_EQ(row["runs"], runs[agent]);
      EXPECT_EQ(row["variables_written"], variables[agent]);
      // Components install protocols at power-on as well, before the first phase.
      EXPECT_GE(row["protocols_installed"].get<uint64_t>(), installs[agent]);
      if (row["driver"].get<bool>()) EXPECT_EQ(row["protocols_installed"], installs[agent]);
      EXPECT_EQ(row["faults"], 0u);
      if (row["driver"].get<bool>())
        EXPECT_EQ(row["live_allocations"], report["live_driver_allocations_by_driver"][agent]);
      chargedNs += row["virtual_ns"].get<uint64_t>();
    }
    // Every nanosecond of the runs is charged once: a nested run's time is not its caller's too.
    EXPECT_EQ(chargedNs, topLevelNs);
  }
}

// A driver that leaks, calls a service the board lacks and reads a device that is not there: the
// three faults, the two allocations and the protocol are its own, and no other row changes.
TEST(BlameTable, ChargesFaultsAllocationsAndProtocolsToTheDriverWhoseCodeRan) {
  constexpr EFI_GUID kHeld = {0xb1a3e, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // One board at a time: the images of a boot run in the one emulator it leaves to the next.
  const auto before = [] {
    Platform clean(emu::DefaultBoard());
    clean.Boot();
    return RowsByAgent(emu::BuildBootReport(clean)["blame"]);
  }();

  Board board = emu::DefaultBoard();
  board.steps[Phase::EndOfDxe].push_back([&](Platform& p) {
    emu::Core& core = p.GetCore();
    core.RunAs("KavrelBootDxe", [&] {
      EFI_BOOT_SERVICES* bs = core.BootServices();
      void* lost = nullptr;
      void* kept = nullptr;
      bs->AllocatePool(EfiBootServicesData, 48, &lost);  // dropped: a leak
      bs->AllocatePool(EfiBootServicesData, 48, &kept);  // handed to the core
      EFI_HANDLE handle = nullptr;
      bs->InstallProtocolInterface(&handle, &kHeld, EFI_NATIVE_INTERFACE, kept);
      BOOLEAN enabled = 0, pending = 0;
      EFI_TIME wakeup{};
      core.RuntimeServices()->GetWakeupTime(&enabled, &pending, &wakeup);  // unimplemented here
      p.GetMachine().MmioRead(0xF0000000, 4);                              // nothing there
    });
  });
  Platform faulty(board);
  faulty.Boot();
  const json report = emu::BuildBootReport(faulty);
  const auto after = RowsByAgent(report["blame"]);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [agent, row] : after) {
    SCOPED_TRACE(agent);
    ASSERT_TRUE(before.count(agent));
    json expected = before.at(agent);
    if (agent == "KavrelBootDxe") {
      expected["runs"] = expected["runs"].get<uint64_t>() + 1;
      expected["allocations"] = expected["allocations"].get<uint64_t>() + 2;
      expected["live_allocations"] = expected["live_allocations"].get<uint64_t>() + 2;
      expected["live_bytes"] = expected["live_bytes"].get<uint64_t>() + 96;
      expected["protocols_installed"] = expected["protocols_installed"].get<uint64_t>() + 1;
      expected["faults"] = 3;
    }
    EXPECT_EQ(row, expected);
  }
  uint64_t faults = 0;
  for (const auto& [agent, row] : after) faults += row["faults"].get<uint64_t>();
  EXPECT_EQ(faults, emu::CountDriverFaults(report));
}

TEST(BlameTable, HostTimeIsMeasuredOnlyWhenAsked) {
  Platform platform(emu::DefaultBoard());
  platform.MeasureHostTime(true);
  platform.Boot();
  const json blame = emu::BuildBootReport(platform)["blame"];
  EXPECT_TRUE(blame["host_time"].get<bool>());
  uint64_t hostNs = 0;
  for (const json& row : blame["rows"]) hostNs += row.at("host_ns").get<uint64_t>();
  EXPECT_GT(hostNs, 0u);
  const std::string text = emu::RenderBlameTable(blame);
  EXPECT_NE(text.find("host ms"), std::string::npos) << text;
  EXPECT_NE(text.find("\nBoardPlatformDxe (driver) "), std::string::npos) << text;
  EXPECT_NE(text.find("\ntotal "), std::string::npos) << text;
}

TEST(BlameTable, ThePageShowsTheTableBesideTheChart) {
  Platform platform(emu::DefaultBoard());
  platform.Boot();
  const std::string page = emu::RenderReportPage(emu::BuildBootReport(platform), &platform.GetBoard());
  const size_t chart = page.find("id=\"chart\""), table = page.find("id=\"blame\""),
               memory = page.find("id=\"memory\"");
  ASSERT_NE(table, std::string::npos);
  EXPECT_LT(chart, table);
  EXPECT_LT(table, memory);  // in the chart's part
  EXPECT_NE(page.find("<th>ImageSecurityDxe (driver)</th>", table), std::string::npos);
}

// bootsim --blame as a user runs it, on the modules or (in the images.* run) on the images, where
// the CPU emulator counts each image's instructions.
TEST(BlameTable, BootsimBlamePrintsTheTableAndPutsHostTimeOnlyInItsReport) {
  EXPECT_NE(scenario::Bootsim("--help").out.find("--blame"), std::string::npos);
  const scenario::CommandRun text = scenario::Bootsim("--blame");
  ASSERT_EQ(text.status, 0) << text.out;
  EXPECT_NE(text.out.find("== cost by driver and component"), std::string::npos) << text.out;
  const scenario::CommandRun blamed = scenario::Bootsim("--blame --json");
  ASSERT_EQ(blamed.status, 0);
  const json report = json::parse(blamed.out)["boots"][0];  // the report document of one boot
  const bool images = report["drivers_from"]["kind"] == "images";
  EXPECT_TRUE(report["blame"]["host_time"].get<bool>());
  EXPECT_EQ(report["blame"]["guest_instructions"].get<bool>(), images);
  EXPECT_EQ(text.out.find("guest instr") != std::string::npos, images) << text.out;
  for (const json& row : report["blame"]["rows"]) {
    if (!row["driver"].get<bool>()) continue;
    EXPECT_TRUE(row.contains("host_ns"));
    // Each driver's entry point alone runs thousands of instructions.
    if (images) EXPECT_GT(row.at("guest_instructions").get<uint64_t>(), 1000u) << row.dump();
  }
  // Without --blame the report keeps only what every run of the board repeats.
  const scenario::CommandRun first = scenario::Bootsim("--json"), second = scenario::Bootsim("--json");
  ASSERT_EQ(first.status, 0);
  const json a = json::parse(first.out)["boots"][0]["blame"], b = json::parse(second.out)["boots"][0]["blame"];
  EXPECT_EQ(a, b);
  for (const json& row : a["rows"]) EXPECT_FALSE(row.contains("host_ns") || row.contains("guest_instructions"));
  // A fault sweep's children are booted without it.
  EXPECT_EQ(scenario::Bootsim("--blame --fault-sweep allocations").status, 2);
}

}  // namespace
