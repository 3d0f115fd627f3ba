// The end of a provisioning run: at ready to boot the option is removed again and the driver's
// notifications close themselves; a reset in the middle of a run leaves the options and
// "SysPrepOrder" consistent on the next boot.
#include <gtest/gtest.h>

#include "platform/boards/default_board.h"
#include "platform/core/variable_store.h"
#include "support/uefi/provisioning_services_protocol.h"
#include "tests/scenario/provisioning_scenario.h"

namespace {

using emu::Phase;
using emu::Platform;
using scenario::SysPrepOrder;
using scenario::Var;

size_t DriverEvents(Platform& p) {
  size_t n = 0;
  for (const auto& e : p.GetCore().LiveEvents())
    n += e.owner == "KavrelBootDxe" || e.owner == emu::kProvisioningRequesterAgent;
  return n;
}

TEST(ProvisioningCleanup, ReadyToBootRemovesTheOptionAndClosesBothNotifications) {
  Platform platform(emu::DefaultBoard());
  platform.RunThrough(Phase::AllDriversConnected);
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(DriverEvents(platform), 2u);
  platform.RunThrough(Phase::ReadyToBoot);
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{0}));
  EXPECT_FALSE(Var(platform, u"SysPrep0001").has_value());
  EXPECT_TRUE(Var(platform, u"SysPrep0000").has_value());
  EXPECT_EQ(DriverEvents(platform), 0u);
  // A second ready-to-boot signal finds nothing armed.
  const size_t writes = platform.GetCore().Variables().Writes().size();
  platform.GetCore().SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(platform.GetCore().Variables().Writes().size(), writes);
  platform.Boot();
  EXPECT_TRUE(platform.GetCore().Faults().empty());
  EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
}

TEST(ProvisioningCleanup, ReadyToBootPrunesBrokenEntriesAndLeavesTheOthersInOrder) {
  emu::Board board = emu::DefaultBoard();
  board.setup.push_back([](Platform& p) {
    auto& vars = p.GetCore().Variables();
    vars.Put(u"SysPrep0005", EFI_GLOBAL_VARIABLE, scenario::kNvBsRt, scenario::LoadOption(1, u"Vendor tool"));
    vars.Put(u"SysPrep0007", EFI_GLOBAL_VARIABLE, scenario::kNvBsRt, {1, 0, 0, 0, 0x18, 0});  // header only
    // 0006 has no variable; the trailing odd byte is not an entry.
    std::vector<uint8_t> order = scenario::OrderBytes({5, 6, 0, 7});
    order.push_back(0x09);
    vars.Put(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, scenario::kNvBsRt, order);
  });
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  // The request's collection already pruned 0006 and 0007; the new option is first.
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{1, 5, 0}));
  EXPECT_FALSE(Var(platform, u"SysPrep0007").has_value());
  platform.RunThrough(Phase::ReadyToBoot);
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{5, 0}));
  EXPECT_EQ(*Var(platform, u"SysPrep0005"), scenario::LoadOption(1, u"Vendor tool"));
  scenario::ExpectSysPrepConsistent(platform, "after ready to boot");
}

TEST(ProvisioningCleanup, AResetInTheMiddleOfARunLeavesTheOptionsConsistent) {
  Platform platform(emu::DefaultBoard());
  platform.RunThrough(Phase::AllDriversConnected);
  const auto option = Var(platform, u"SysPrep0001");
  ASSERT_TRUE(option.has_value());
  // Reset before ready to boot: the option and its place in the order are non-volatile.
  platform.Reboot();
  platform.RunThrough(Phase::DriverEntry);
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(Var(platform, u"SysPrep0001"), option);
  scenario::ExpectSysPrepConsistent(platform, "after the reset");
  // The restriction that outlives the reset: "ConIn" stays empty; the volatile
  // "OsIndicationsSupported" comes back from the platform as it was.
  EXPECT_EQ(*Var(platform, u"ConIn"), scenario::kEndNodeOnly);
  EXPECT_EQ(*Var(platform, u"OsIndicationsSupported"), scenario::U64Bytes(0x15));
  // The board's caller asks again: the option is replaced, not duplicated, and goes at ready to boot.
  platform.RunThrough(Phase::AllDriversConnected);
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{1, 0}));
  platform.Boot();
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{0}));
  scenario::ExpectSysPrepConsistent(platform, "second boot");
  EXPECT_TRUE(platform.GetCore().Faults().empty());
}

TEST(ProvisioningCleanup, AResetBetweenTheOrderWriteAndTheOptionWriteIsRepairedByTheNextCollection) {
  // A boot that stopped after "SysPrepOrder" gained 0001 but before "SysPrep0001" was written.
  emu::Board board = emu::DefaultBoard();
  board.setup.push_back([](Platform& p) {
    if (!p.GetCore().Variables().Find(u"SysPrep0001", EFI_GLOBAL_VARIABLE))
      p.GetCore().Variables().Put(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, scenario::kNvBsRt,
                                  scenario::OrderBytes({1, 0}));
  });
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{1, 0}));
  scenario::ExpectSysPrepConsistent(platform, "after the request");
  platform.Boot();
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{0}));
}

TEST(ProvisioningCleanup, AFailedOptionWriteTakesTheNumberOutOfTheOrderAgain) {
  emu::Board board = scenario::QuietProvisioningBoard();
  Platform platform(board);
  platform.RunThrough(Phase::AllDriversConnected);
  // The order (2 entries) still fits; the 72-byte option does not.
  platform.GetCore().Variables().SetMaxVariableSize(60);
  EXPECT_EQ(emu::CallRequestProvisioningBoot(platform.GetCore(), {1, 0, 0xC0, 0}), EFI_ABORTED);
  EXPECT_EQ(SysPrepOrder(platform), (std::vector<uint16_t>{0}));
  EXPECT_FALSE(Var(platform, u"SysPrep0001").has_value());
  scenario::ExpectSysPrepConsistent(platform, "after the failed store");
}

}  // namespace
