// A processor that only spins is in a dead loop; one that polls something between spins is not.
#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "support/hw.h"

namespace {

TEST(MachineHalt, IdleSpinningRunsTheHaltHandlerOnceTheLimitIsReached) {
  emu::Machine machine;
  int halts = 0;
  machine.SetHaltHandler([&] { ++halts; });
  for (uint64_t i = 0; i + 1 < emu::kHaltSpinLimit; ++i) SpinPause();
  EXPECT_EQ(halts, 0);
  SpinPause();
  EXPECT_EQ(halts, 1);
}

TEST(MachineHalt, AnyBusAccessStallOrTimeStampReadBetweenSpinsIsProgress) {
  emu::Machine machine;
  int halts = 0;
  machine.SetHaltHandler([&] { ++halts; });
  for (int round = 0; round < 3; ++round) {
    for (uint64_t i = 0; i + 1 < emu::kHaltSpinLimit; ++i) SpinPause();
    if (round == 0) IoRead32(0x1808);  // a PM-timer poll
    if (round == 1) ReadTsc();
    if (round == 2) machine.StallMicroseconds(1);
  }
  EXPECT_EQ(halts, 0);
}

}  // namespace
