// The default board booted through the whole timeline with the three driver modules, and the
// frame's open cases on boards that lack a table the core normally provides.
#include <gtest/gtest.h>

#include "platform/core/status_code_router.h"
#include "platform/core/variable_store.h"
#include "platform/report/boot_report.h"
#include "platform/services/pcd_database.h"
#include "support/uefi/runtime_services.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/report_samples.h"

namespace {

using emu::Board;
using emu::Phase;
using emu::Platform;

TEST(BootTimeline, DefaultBoardBootsEveryDriverThroughEveryPhaseWithoutFaults) {
  Platform platform(emu::DefaultBoard());
  platform.Boot();
  ASSERT_EQ(platform.Drivers().size(), 3u);
  for (const auto& d : platform.Drivers()) {
    EXPECT_TRUE(d.loaded) << d.name << ": " << d.loadError;
    EXPECT_EQ(d.status, EFI_SUCCESS) << d.name;
  }
  ASSERT_EQ(platform.Phases().size(), std::size(emu::kAllPhases));
  for (size_t i = 0; i < platform.Phases().size(); ++i) EXPECT_EQ(platform.Phases()[i].phase, emu::kAllPhases[i]);
  EXPECT_TRUE(platform.GetCore().BootServicesExited());
  EXPECT_TRUE(platform.GetCore().Faults().empty());
  EXPECT_TRUE(platform.GetMachine().UnmappedAccesses().empty());
  EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());

  // The core reports ExitBootServices as progress code 0x03101019.
  const auto& codes = platform.GetCore().StatusCodes().Reported();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back().type, EFI_PROGRESS_CODE);
  EXPECT_EQ(codes.back().value, 0x03101019u);
  EXPECT_EQ(emu::CountDriverFaults(scenario::Report(platform)), 0u);
}

TEST(BootTimeline, EachDriverWaitsForThePmTimerUnlessTheMarkerHobSaysItSettled) {
  uint64_t entryNs[2] = {};
  for (bool marker : {false, true}) {
    Board board = emu::DefaultBoard();
    board.pmTimerSettledHob = marker;
    Platform platform(board);
    platform.RunThrough(Phase::DriverEntry);
    const auto& entry = platform.Phases().front();
    entryNs[marker] = entry.end.timeNs - entry.begin.timeNs;
  }
  // Three images, 364 ticks (about 101.7 microseconds) each, when there is no marker; the drivers'
  // own bounded waits (mailbox polls) take the same time in both boots.
  EXPECT_GE(entryNs[false] - entryNs[true], 3 * 101000u);
  EXPECT_LT(entryNs[false] - entryNs[true], 3 * 101000u + 10000u);
}

// The core of this platform always provides these tables; without one, every driver's entry
// ends with an error status instead of using a null table.
TEST(BootTimeline, MissingCoreTablesEndEveryDriverEntryWithAnError) {
  struct Row {
    const char* what;
    void (*change)(Board&);
    EFI_STATUS status;
  } rows[] = {
      {"no HOB list", [](Board& b) { b.hobList = false; }, EFI_NOT_FOUND},
      {"no DXE services table", [](Board& b) { b.dxeServicesTable = false; }, EFI_NOT_FOUND},
  };
  for (const Row& row : rows) {
    Board board = emu::DefaultBoard();
    row.change(board);
    Platform platform(board);
    platform.Boot();
    for (const auto& d : platform.Drivers()) EXPECT_EQ(d.status, row.status) << row.what << ": " << d.name;
    EXPECT_TRUE(platform.GetCore().Faults().empty()) << row.what;
    EXPECT_TRUE(platform.LeaksAtExitBootServices().empty()) << row.what;
  }
}

TEST(BootTimeline, WithoutPcdProtocolsTheDriversStillStartAndNothingIsDereferenced) {
  Board board = emu::DefaultBoard();
  board.pcdProtocols = false;
  Platform platform(board);
  platform.Boot();
  for (const auto& d : platform.Drivers()) EXPECT_FALSE(EFI_ERROR(d.status)) << d.name;
  EXPECT_TRUE(platform.GetCore().Faults().empty());
}

TEST(BootTimeline, ProvisioningDriverRefusesFirmwareOlderThanUefi2AndRegistersNothing) {
  Board board = emu::DefaultBoard();
  board.systemTableRevision = EFI_1_10_SYSTEM_TABLE_REVISION;
  Platform platform(board);
  platform.Boot();
  const emu::DriverRun* kavrel = scenario::FindDriver(platform, "KavrelBootDxe");
  ASSERT_NE(kavrel, nullptr);
  EXPECT_EQ(kavrel->status, EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(scenario::CountByAgent(platform.GetCore().ProtocolEvents(), "KavrelBootDxe"), 0u);
  for (const auto& a : platform.GetCore().LiveAllocations()) EXPECT_NE(a.owner, "KavrelBootDxe");
  for (const auto& e : platform.GetCore().LiveEvents()) EXPECT_NE(e.owner, "KavrelBootDxe");
}

TEST(BootTimeline, RebootKeepsNonVolatileVariablesAndDropsVolatileOnes) {
  constexpr EFI_GUID kVendor = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
  Platform platform(emu::DefaultBoard());
  platform.Boot();
  auto& vars = platform.GetCore().Variables();
  vars.Put(u"Kept", kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  vars.Put(u"Dropped", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, {2});
  platform.Reboot();
  EXPECT_EQ(platform.BootNumber(), 2);
  EXPECT_NE(platform.GetCore().Variables().Find(u"Kept", kVendor), nullptr);
  EXPECT_EQ(platform.GetCore().Variables().Find(u"Dropped", kVendor), nullptr);
  platform.Boot();
  for (const auto& d : platform.Drivers()) EXPECT_EQ(d.status, EFI_SUCCESS) << "second boot: " << d.name;
}

// The simulator's fault accounting, shown with a component that behaves badly on purpose.
TEST(BootTimeline, DriverFaultsAreCountedLeaksUnimplementedServicesAndStrayAccesses) {
  constexpr EFI_GUID kHeld = {0xabcd, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Board board = emu::DefaultBoard();
  board.steps[Phase::EndOfDxe].push_back([&](Platform& p) {
    emu::Core& core = p.GetCore();
    core.RunAs("BoardPlatformDxe", [&] {
      EFI_BOOT_SERVICES* bs = core.BootServices();
      void* lost = nullptr;
      void* kept = nullptr;
      bs->AllocatePool(EfiBootServicesData, 48, &lost);  // dropped: a leak
      bs->AllocatePool(EfiBootServicesData, 48, &kept);  // handed to the core: not a leak
      EFI_HANDLE handle = nullptr;
      bs->InstallProtocolInterface(&handle, &kHeld, EFI_NATIVE_INTERFACE, kept);
      BOOLEAN enabled = 0, pending = 0;
      EFI_TIME wakeup{};
      core.RuntimeServices()->GetWakeupTime(&enabled, &pending, &wakeup);  // unimplemented here
      p.GetMachine().MmioRead(0xF0000000, 4);                              // nothing there
    });
  });
  Platform platform(board);
  platform.Boot();
  ASSERT_EQ(platform.LeaksAtExitBootServices().size(), 1u);
  EXPECT_EQ(platform.LeaksAtExitBootServices()[0].owner, "BoardPlatformDxe");
  EXPECT_EQ(platform.LeaksAtExitBootServices()[0].size, 48u);
  const nlohmann::json report = scenario::Report(platform);
  EXPECT_EQ(emu::CountDriverFaults(report), 3u) << report.dump(2);
  const std::string text = emu::RenderBootReport(report);
  EXPECT_NE(text.find("FAULT: leak: BoardPlatformDxe lost 48 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("GetWakeupTime"), std::string::npos) << text;
  EXPECT_NE(text.find("stray mmio read at 0xF0000000"), std::string::npos) << text;
}

}  // namespace

namespace {

// Another component calls into a driver's protocol: what the driver's code then does through the
// core (variables, PCDs, events, memory) is the driver's, not the caller's.
TEST(BootTimeline, ServicesCalledFromADriversCodeRunAsThatDriverWhoeverCalledIt) {
  emu::Platform platform(emu::DefaultBoard());
  platform.Boot();
  bool sawOption = false;
  for (const auto& w : platform.GetCore().Variables().Writes())
    if (w.name == u"SysPrep0001") {
      sawOption = true;
      EXPECT_EQ(w.agent, "KavrelBootDxe");
    }
  EXPECT_TRUE(sawOption) << "the default board's outside caller requests a provisioning boot";
  for (const auto& w : platform.Pcd().Writes()) EXPECT_EQ(w.agent, "KavrelBootDxe");
  EXPECT_FALSE(platform.Pcd().Writes().empty());
}

}  // namespace
