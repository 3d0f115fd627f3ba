// The ACPI PM block: the timer is derived from the virtual clock, wraps at 2^24 and moves the clock
// on as it is read; the PM1 and SMI-enable registers hold their values.
#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "support/hw.h"

namespace {

using emu::kPmTimerMask;

TEST(MachinePmTimer, CountsAtThePmTimerFrequencyFromTheVirtualClock) {
  emu::Machine machine;
  machine.PmBlock().SetTimerValue(0);
  machine.Advance(1000000000);  // one second
  EXPECT_EQ(machine.PmBlock().TimerValue(), 3579545u);
  const uint32_t read = IoRead32(kAcpiPmTimerPort);
  EXPECT_EQ(read, 3579545u);
  EXPECT_EQ(read & ~kPmTimerMask, 0u) << "only bits 0-23 count";

  machine.StallMicroseconds(1000);  // one millisecond is 3579.5 ticks
  const uint32_t later = IoRead32(kAcpiPmTimerPort);
  EXPECT_GE(later - read, 3579u);
  EXPECT_LE(later - read, 3581u);
}

TEST(MachinePmTimer, EveryReadAdvancesTheClockByAboutOneTick) {
  emu::Machine machine;
  const uint64_t before = machine.NowNs();
  uint32_t previous = IoRead32(kAcpiPmTimerPort);
  for (int i = 0; i < 10000; ++i) {
    const uint32_t now = IoRead32(kAcpiPmTimerPort);
    const uint32_t step = (now - previous) & kPmTimerMask;
    ASSERT_TRUE(step == 1 || step == 2) << "read " << i << " moved the timer by " << step;
    previous = now;
  }
  EXPECT_EQ(machine.NowNs() - before, 10001 * emu::kPmTimerDefaultAdvanceNs);
  EXPECT_EQ(machine.PmBlock().TimerReadCount(), 10001u);
}

TEST(MachinePmTimer, WrapsAt24BitsAndABit23PollingLoopEnds) {
  emu::Machine machine;
  machine.PmBlock().SetTimerValue(0xFFFFF0);
  // The way firmware waits for n ticks across the wrap: spin while bit 23 of (target - reading)
  // is clear.
  const uint32_t start = IoRead32(kAcpiPmTimerPort) & kPmTimerMask;
  EXPECT_EQ(start, 0xFFFFF0u);
  const uint32_t target = start + 364;
  uint32_t reading = start;
  bool wrapped = false;
  int reads = 0;
  while (((target - reading) & 0x800000) == 0) {
    ASSERT_LT(++reads, 1000) << "the wait did not end";
    const uint32_t next = IoRead32(kAcpiPmTimerPort);
    ASSERT_LE(next, kPmTimerMask);
    if (next < reading) wrapped = true;
    reading = next;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_GE(reads, 363);
  EXPECT_LE(reads, 366);
}

TEST(MachinePmTimer, NarrowReadsSeeTheCounterBytes) {
  emu::Machine machine;
  machine.PmBlock().SetTimerValue(0xABCDEF);
  machine.PmBlock().SetTimerAdvancePerRead(0);
  EXPECT_EQ(IoRead8(kAcpiPmTimerPort + 1), 0xCD);
  EXPECT_EQ(IoRead16(kAcpiPmTimerPort + 2), 0x00AB);
  IoWrite32(kAcpiPmTimerPort, 0);  // read-only
  EXPECT_EQ(IoRead32(kAcpiPmTimerPort), 0xABCDEFu);
}

// A disabled timer reads one count while each read still takes its time; started again it counts
// on from that count.
TEST(MachinePmTimer, AStoppedTimerReadsOneCountUntilStartedAgain) {
  emu::Machine machine;
  machine.PmBlock().SetTimerValue(0x123456);
  machine.PmBlock().SetTimerStopped(true);
  const uint64_t before = machine.NowNs();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(IoRead32(kAcpiPmTimerPort), 0x123456u) << i;
  EXPECT_EQ(machine.NowNs() - before, 100 * emu::kPmTimerDefaultAdvanceNs);
  machine.PmBlock().SetTimerValue(0x42);
  EXPECT_EQ(IoRead32(kAcpiPmTimerPort), 0x42u);
  machine.PmBlock().SetTimerStopped(false);
  machine.Advance(1000000);  // 3579.5 ticks
  const uint32_t later = IoRead32(kAcpiPmTimerPort);
  EXPECT_GE(later, 0x42u + 3579);
  EXPECT_LE(later, 0x42u + 3581);
}

TEST(MachinePmTimer, Pm1AndSmiEnableRegistersHoldValuesUntilReset) {
  emu::Machine machine;
  machine.PmBlock().SetSmiEnable(0x000240FF);
  EXPECT_EQ(IoRead32(kAcpiSmiEnablePort), 0x000240FFu);
  IoWrite32(kAcpiSmiEnablePort, 0x000000B7);
  IoWrite16(kAcpiPm1StatusPort, 0x0010);
  IoWrite16(kAcpiPm1StatusPort + 2, 0x0120);  // PM1 enable
  EXPECT_EQ(IoRead32(kAcpiSmiEnablePort), 0xB7u);
  EXPECT_EQ(IoRead16(kAcpiPm1StatusPort), 0x0010);
  EXPECT_EQ(IoRead32(kAcpiPm1StatusPort), 0x01200010u);
  EXPECT_TRUE(machine.UnmappedAccesses().empty());

  machine.Reset();
  EXPECT_EQ(machine.PmBlock().SmiEnableValue(), 0x000240FFu);
  EXPECT_EQ(machine.PmBlock().Pm1Status(), 0);
}

}  // namespace
