// Every allocation of the driver entry failing in turn on the board that exercises the chipset
// duties (link controllers, DMA protection off, the prompt): the boot goes on where it can, the
// board driver leaks nothing and leaves no root port changed.
#include <gtest/gtest.h>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/machine/pcie_root_port.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::Phase;
using emu::Platform;

Board ChipsetBoard() {
  Board board;
  EXPECT_TRUE(emu::BoardByName("link-controllers", &board));
  emu::ChipsetConfig(board)->invalidMemoryPopulation = true;
  emu::ParseKeyScript("y", &emu::ChipsetConfig(board)->keys);
  return board;
}

TEST(ChipsetFailures, EachFailedAllocationOfTheEntryLeavesNoLeakAndNoChangedPort) {
  // How many allocations the entry makes when nothing fails.
  uint64_t total = 0;
  {
    Platform platform(ChipsetBoard());
    const uint64_t before = platform.GetCore().AllocationCount();
    platform.RunThrough(Phase::DriverEntry);
    total = platform.GetCore().AllocationCount() - before;
  }
  ASSERT_GT(total, 0u);
  for (uint64_t k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    Board board = ChipsetBoard();
    board.steps[Phase::DriverEntry].push_back([k](Platform& p) { p.GetCore().FailAllocation(k); });
    Platform platform(board);
    platform.Boot();
    // The failure that stops the security driver's start halts the boot at the core's check.
    const auto& failed = platform.GetCore().FailedAllocations();
    const bool securityStopped = !failed.empty() && failed.front().agent == "ImageSecurityDxe" &&
                                 EFI_ERROR(scenario::FindDriver(platform, "ImageSecurityDxe")->status);
    EXPECT_EQ(platform.Halted(), securityStopped);
    if (securityStopped) EXPECT_EQ(platform.MissingArchitecturalProtocols().size(), 2u);
    for (const emu::Leak& leak : platform.LeaksAtExitBootServices()) EXPECT_NE(leak.owner, "BoardPlatformDxe");
    for (size_t slot = 0; slot < 2; ++slot) {
      emu::PcieRootPort* port = emu::LinkRootPortOf(platform, slot);
      ASSERT_NE(port, nullptr);
      EXPECT_EQ(port->SecondaryBus(), 0);
      EXPECT_EQ(port->SubordinateBus(), 0);
    }
  }
}

}  // namespace
