// The platform's provisioning policy, installed before the driver starts or only afterwards:
// "BootNext" is dropped at start only when the policy present then asks for both flags, and the
// driver takes a fresh copy of the block whenever the policy is (re)installed.
#include <gtest/gtest.h>

#include "platform/services/provisioning_policy.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/provisioning_scenario.h"

namespace {

using emu::Phase;
using emu::Platform;

enum class PolicyAt { None, BeforeDriver, AfterDriver };

size_t PolicyCopies(Platform& p) {
  size_t n = 0;
  for (const auto& a : p.GetCore().LiveAllocations())
    if (a.owner == "KavrelBootDxe" && a.size == PROVISIONING_POLICY_SIZE) ++n;
  return n;
}

TEST(ProvisioningPolicy, BootNextIsDeletedAtStartOnlyWhenThePolicyThenAsksForBothFlags) {
  struct Row {
    PolicyAt at;
    uint8_t flags;
    bool deleted;
  } rows[] = {
      {PolicyAt::BeforeDriver, 0xC0, true},  {PolicyAt::BeforeDriver, 0xFF, true},
      {PolicyAt::BeforeDriver, 0x40, false}, {PolicyAt::BeforeDriver, 0x80, false},
      {PolicyAt::BeforeDriver, 0x00, false}, {PolicyAt::AfterDriver, 0xC0, false},
      {PolicyAt::None, 0xC0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "policy " << int(row.at) << " flags 0x" << std::hex << int(row.flags));
    emu::Board board = scenario::QuietProvisioningBoard();
    board.setup.push_back([row](Platform& p) {
      emu::UninstallProvisioningPolicy(p.GetCore());
      if (row.at == PolicyAt::BeforeDriver)
        emu::InstallProvisioningPolicy(p.GetCore(), emu::MakeProvisioningPolicy(row.flags));
      p.GetCore().Variables().Put(u"BootNext", EFI_GLOBAL_VARIABLE, scenario::kNvBsRt, {0x03, 0x00});
    });
    if (row.at == PolicyAt::AfterDriver)
      board.steps[Phase::EndOfDxe].push_back(
          [row](Platform& p) { emu::InstallProvisioningPolicy(p.GetCore(), emu::MakeProvisioningPolicy(row.flags)); });
    Platform platform(board);
    platform.Boot();
    EXPECT_EQ(scenario::FindDriver(platform, "KavrelBootDxe")->status, EFI_SUCCESS);
    EXPECT_EQ(scenario::Var(platform, u"BootNext").has_value(), !row.deleted);
    EXPECT_TRUE(platform.GetCore().Faults().empty());
    EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
  }
}

TEST(ProvisioningPolicy, APolicyInstalledAfterTheDriverIsCopiedWhenItArrives) {
  emu::Board board = scenario::QuietProvisioningBoard();
  board.setup.push_back([](Platform& p) { emu::UninstallProvisioningPolicy(p.GetCore()); });
  Platform platform(board);
  platform.RunThrough(Phase::DriverEntry);
  // The driver waits with one open notification event and no copy.
  size_t events = 0;
  for (const auto& e : platform.GetCore().LiveEvents())
    if (e.owner == "KavrelBootDxe" && e.notifyTpl == TPL_CALLBACK && !e.inGroup) ++events;
  EXPECT_EQ(events, 1u);
  EXPECT_EQ(PolicyCopies(platform), 0u);

  emu::InstallProvisioningPolicy(platform.GetCore(), emu::MakeProvisioningPolicy(0xC0));
  EXPECT_EQ(PolicyCopies(platform), 1u);
  // A reinstalled policy replaces the copy; the earlier one is freed, not leaked.
  EXPECT_TRUE(emu::ReplaceProvisioningPolicy(platform.GetCore(), emu::MakeProvisioningPolicy(0x40)));
  EXPECT_EQ(PolicyCopies(platform), 1u);
  EXPECT_TRUE(platform.FindLeaks().empty());
  platform.Boot();
  EXPECT_TRUE(platform.GetCore().Faults().empty());
}

TEST(ProvisioningPolicy, APolicyPresentAtStartIsCopiedAtOnceWithoutAnEvent) {
  Platform platform(scenario::QuietProvisioningBoard());
  platform.RunThrough(Phase::DriverEntry);
  EXPECT_EQ(PolicyCopies(platform), 1u);
  for (const auto& e : platform.GetCore().LiveEvents()) EXPECT_NE(e.owner, "KavrelBootDxe");
}

TEST(ProvisioningPolicy, FirmwareOlderThanUefi2IsRefused) {
  emu::Board board = scenario::QuietProvisioningBoard();
  board.systemTableRevision = (1 << 16) | 10;
  Platform platform(board);
  platform.RunThrough(Phase::DriverEntry);
  EXPECT_EQ(scenario::FindDriver(platform, "KavrelBootDxe")->status, EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(emu::LocateProvisioningRequest(platform.GetCore()), nullptr);
}

}  // namespace
