// Every allocation the drivers ask for during a default boot, failed in turn: each boot must end
// clean. No crash, hang or halt, no leak, no bad free or call into an unloaded image, no load
// option lost or left half-stored, and no security driver that started without its admission
// check. A security driver that could not start leaves the core without the security protocols:
// that boot halts after driver dispatch, with no image loaded or device connected.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/report/boot_report.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/provisioning_scenario.h"
#include "tests/scenario/report_samples.h"

namespace {

using emu::Phase;
using emu::Platform;

const std::set<std::string> kDrivers = {"BoardPlatformDxe", "ImageSecurityDxe", "KavrelBootDxe"};

// What every boot of a sweep must end with: no halt, leak or driver fault, the board's own option
// kept, and an order that names only options that exist.
void ExpectEndedClean(Platform& platform, const std::string& where) {
  EXPECT_FALSE(platform.Halted()) << where;
  for (const auto& leak : platform.LeaksAtExitBootServices())
    ADD_FAILURE() << where << ": " << leak.owner << " leaked " << leak.size << " bytes";
  for (const auto& f : platform.GetCore().Faults())
    ADD_FAILURE() << where << ": " << f.agent << " " << f.service << ": " << f.detail;
  EXPECT_TRUE(scenario::Var(platform, u"SysPrep0000").has_value()) << where;
  for (uint16_t n : scenario::SysPrepOrder(platform))
    EXPECT_TRUE(scenario::Var(platform, scenario::SysPrepName(n)).has_value()) << where << ": order names " << n;
}

// The allocations asked for from the start of driver entry in a clean boot.
uint64_t AllocationsOfACleanBoot() {
  emu::Board board = emu::DefaultBoard();
  auto start = std::make_shared<uint64_t>(0);
  board.steps[Phase::DriverEntry].push_back([start](Platform& p) { *start = p.GetCore().AllocationCount(); });
  Platform platform(board);
  platform.Boot();
  return platform.GetCore().AllocationCount() - *start;
}

// Either the k-th allocation alone fails, or it and every later one (pool exhausted for good).
class AllocationSweep : public ::testing::TestWithParam<bool> {};

TEST_P(AllocationSweep, EveryDriverAllocationOfTheDefaultBootFailedInTurnEndsClean) {
  const bool onward = GetParam();
  const uint64_t total = AllocationsOfACleanBoot();
  ASSERT_GT(total, 10u);
  size_t driverPoints = 0;
  for (uint64_t k = 1; k <= total; ++k) {
    emu::Board board = emu::DefaultBoard();
    board.steps[Phase::DriverEntry].push_back([k, onward](Platform& p) {
      if (onward)
        p.GetCore().FailAllocationsFrom(k);
      else
        p.GetCore().FailAllocation(k);
    });
    Platform platform(board);
    platform.Boot();
    const auto& failed = platform.GetCore().FailedAllocations();
    if (failed.empty() || kDrivers.count(failed.front().agent) == 0) continue;  // an emulated component's own
    ++driverPoints;
    const std::string where = "allocation " + std::to_string(k) + " of " + failed.front().agent;
    const emu::DriverRun* security = scenario::FindDriver(platform, "ImageSecurityDxe");
    ASSERT_NE(security, nullptr);
    if (EFI_ERROR(security->status)) {
      EXPECT_TRUE(platform.Halted()) << where;
      EXPECT_EQ(platform.HaltPhase(), Phase::DriverEntry) << where;
      EXPECT_EQ(platform.MissingArchitecturalProtocols(),
                (std::vector<std::string>{"EFI_SECURITY_ARCH_PROTOCOL", "EFI_SECURITY2_ARCH_PROTOCOL"}))
          << where;
      EXPECT_TRUE(platform.GetCore().ImageVerdicts().empty()) << where;
      for (const auto& f : platform.GetCore().Faults())
        ADD_FAILURE() << where << ": " << f.agent << " " << f.service << ": " << f.detail;
      continue;
    }
    ExpectEndedClean(platform, where);
    // A security driver that started answers with its admission check.
    {
      const nlohmann::json report = scenario::Report(platform);
      for (const auto& [name, section] : report["sections"].items())
        if (section.contains("admissionChecks"))
          EXPECT_FALSE(section["admissionChecks"].empty()) << where << ": started without device admission";
    }
  }
  EXPECT_GT(driverPoints, 10u);
  RecordProperty("allocation_points", std::to_string(total));
  RecordProperty("driver_allocation_points", std::to_string(driverPoints));
}

INSTANTIATE_TEST_SUITE_P(, AllocationSweep, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromThereOn" : "OneAtATime"; });

// Every variable write of a default boot failed in turn, with each status a store gives when it
// cannot write: the same clean ending, and no order naming an option that is not there.
class VariableWriteSweep : public ::testing::TestWithParam<EFI_STATUS> {};

TEST_P(VariableWriteSweep, EveryWriteOfTheDefaultBootFailedInTurnEndsClean) {
  size_t total = 0;
  {
    Platform platform(emu::DefaultBoard());
    platform.Boot();
    total = platform.GetCore().Variables().Writes().size();
  }
  ASSERT_GT(total, 3u);
  for (size_t k = 1; k <= total; ++k) {
    emu::Board board = emu::DefaultBoard();
    board.steps[Phase::DriverEntry].push_back([k](Platform& p) { p.GetCore().Variables().FailSet(k, GetParam()); });
    Platform platform(board);
    platform.Boot();
    ExpectEndedClean(platform, "write " + std::to_string(k));
  }
}

INSTANTIATE_TEST_SUITE_P(, VariableWriteSweep, ::testing::Values(EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR),
                         [](const auto& info) {
                           return info.param == EFI_OUT_OF_RESOURCES ? "OutOfResources" : "DeviceError";
                         });

}  // namespace
