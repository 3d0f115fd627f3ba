// A board whose ACPI power-management timer is disabled: the timer reads one count, and every wait
// the drivers time by it (the settling wait at each entry, the stalls between mailbox polls) gives
// up after its bound of unchanged reads. The boot goes on to the end as on a running timer.
#include <gtest/gtest.h>

#include <functional>

#include "platform/boards/default_board.h"
#include "platform/machine/controller_mailbox.h"
#include "platform/services/platform_data_area.h"
#include "support/frame/pm_timer.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Phase;
using emu::Platform;

TEST(StoppedPmTimer, TheBoardBootsToTheEndAndEveryWaitGivesUp) {
  const struct {
    const char* what;
    std::function<void(Platform&)> change;
    bool tablePublished;
  } rows[] = {
      {"the default board", [](Platform&) {}, true},
      {"a mailbox that stays busy: its polls end after their count of stalls",
       [](Platform& p) { emu::ControllerMailboxOf(p.GetMachine())->SetFault(emu::MailboxFault::kStaysBusy); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    emu::Board board = emu::DefaultBoard();
    board.setup.push_back([](Platform& p) { p.GetMachine().PmBlock().SetTimerStopped(true); });
    Platform platform(board);
    row.change(platform);
    platform.Boot();
    EXPECT_TRUE(platform.GetMachine().PmBlock().TimerStopped());
    EXPECT_FALSE(platform.Halted());
    EXPECT_TRUE(platform.HasRun(Phase::VirtualAddressChange));
    ASSERT_EQ(platform.Drivers().size(), 3u);
    for (const emu::DriverRun& d : platform.Drivers()) {
      EXPECT_TRUE(d.loaded) << d.name;
      EXPECT_EQ(d.status, EFI_SUCCESS) << d.name;
    }
    EXPECT_EQ(emu::PlatformDataArea::Active()->ControllerRegisterTable() != 0, row.tablePublished);
    EXPECT_TRUE(platform.GetCore().Faults().empty());
    EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
    // Each settling wait took its first reading and then its bound of readings alike.
    EXPECT_GE(platform.GetMachine().PmBlock().TimerReadCount(), 3u * (1 + kPmTimerStoppedReads));
  }
}

}  // namespace
