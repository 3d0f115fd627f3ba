// The address maps: unclaimed accesses read all ones and are logged; ranges cannot overlap; the
// clock moves with stalls, spin hints and time-stamp reads; one machine is active at a time.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/register_block.h"
#include "support/hw.h"

namespace {

using emu::BusAccess;
using emu::BusSpace;

// Drives an emulated machine through the free port, MMIO, time-stamp and pause functions that
// drivers call, then checks what the machine recorded or answered. Those functions take no machine
// argument and act on the active one, so a test creates its machine before the first access.
// Devices are mapped into the I/O and MMIO maps by range; an access that no range claims ends up
// in the stray log. Time is simulated and moves only when something advances it, which lets the
// tests expect exact values.
TEST(MachineBus, UnmappedAccessesReadAllOnesAndAreLogged) {
  emu::Machine machine;
  // Moves the clock off zero so that the 1234 in the expected entries is distinguishable from a
  // default. The accesses themselves do not advance it.
  machine.Advance(1234);
  EXPECT_EQ(IoRead8(0x1234), 0xFF);
  EXPECT_EQ(IoRead16(0x1234), 0xFFFF);
  EXPECT_EQ(IoRead32(0x180C), 0xFFFFFFFFu) << "between the PM timer and SMI enable";
  IoWrite16(0x1234, 0xBEEF);
  EXPECT_EQ(MmioRead64(0xFED00000), ~0ull);
  EXPECT_EQ(MmioRead8(kTraceEnableRegister + 1), 0xFF) << "just past the trace enable byte";
  MmioWrite32(0xFED00010, 0x12345678);
  machine.RunOn(0, [] { MmioWrite8(0xFEDC0000, 0x5A); });

  // Entries come in access order. A read is logged with the all-ones value cut to its width, a
  // write with the value written.
  const std::vector<BusAccess> expected = {
      {BusSpace::kIo, 0x1234, 1, false, 0xFF, 1234, 0},
      {BusSpace::kIo, 0x1234, 2, false, 0xFFFF, 1234, 0},
      {BusSpace::kIo, 0x180C, 4, false, 0xFFFFFFFF, 1234, 0},
      {BusSpace::kIo, 0x1234, 2, true, 0xBEEF, 1234, 0},
      {BusSpace::kMmio, 0xFED00000, 8, false, ~0ull, 1234, 0},
      {BusSpace::kMmio, kTraceEnableRegister + 1, 1, false, 0xFF, 1234, 0},
      {BusSpace::kMmio, 0xFED00010, 4, true, 0x12345678, 1234, 0},
      {BusSpace::kMmio, 0xFEDC0000, 1, true, 0x5A, 1234, 0},
  };
  EXPECT_EQ(machine.UnmappedAccesses(), expected);
  machine.ClearUnmappedAccesses();
  EXPECT_TRUE(machine.UnmappedAccesses().empty());
}

TEST(MachineBus, MappedFixedDevicesDoNotShowUpAsStray) {
  emu::Machine machine;
  IoRead32(kAcpiPmTimerPort);
  IoWrite16(emu::kPostPort, 0x1234);
  IoWrite8(0x72, 0x03);
  MmioRead8(kTraceEnableRegister);
  MmioRead32(emu::kRtcIndexReadBackAddress);
  // The last four bytes of the window, so a mapping that ended short would put this read in the
  // log.
  MmioRead32(kPciExpressSegment1Base + kPciExpressSegmentSize - 4);
  MmioWrite32(kTraceChannelBase + 0x30, 0);
  EXPECT_TRUE(machine.UnmappedAccesses().empty());
}

TEST(MachineBus, RangesMayTouchButNotOverlap) {
  emu::Machine machine;
  emu::RegisterBlock a(0x10), b(0x10);
  EXPECT_FALSE(machine.MapIo(0x1806, 4, &a)) << "overlaps the PM1 registers";
  // Covers 0x17FF and 0x1800: touching a mapped range with its last port is enough to be refused.
  EXPECT_FALSE(machine.MapIo(0x17FF, 2, &a));
  // Together with the next mapping this fills 0x1810 to 0x182F exactly, up to the SMI enable
  // register at 0x1830.
  EXPECT_TRUE(machine.MapIo(0x1810, 0x10, &a));
  EXPECT_TRUE(machine.MapIo(0x1820, 0x10, &b)) << "adjacent ranges";
  EXPECT_FALSE(machine.MapIo(0xFFF8, 0x10, &b)) << "runs past the last port";

  EXPECT_FALSE(machine.MapMmio(kPciExpressWindowBase + 0x1000, 0x1000, &a));
  EXPECT_FALSE(machine.MapMmio(kTraceChannelBase - 8, 16, &a));
  EXPECT_TRUE(machine.MapMmio(kTraceChannelBase + kTraceChannelSize, 16, &a));
  EXPECT_TRUE(machine.MapMmio(kTraceChannelBase - 16, 16, &b));
  // The end would wrap round to 0x0B, below the start, so a plain comparison of end addresses
  // would miss it.
  EXPECT_FALSE(machine.MapMmio(~0ull - 4, 16, &b)) << "wraps the address space";

  EXPECT_EQ(machine.IoDeviceAt(0x1825), &b);
  EXPECT_EQ(machine.MmioDeviceAt(kTraceChannelBase - 1), &b);
  EXPECT_EQ(machine.IoDeviceAt(0x1830), &machine.PmBlock().SmiEnable());
}

TEST(MachineBus, BoardDevicesAnswerAtTheirOffsetsAndUnmapCleanly) {
  emu::Machine machine;
  emu::RegisterBlock lanPresence(4);
  lanPresence.SetPowerOn(0, 4, 0x00000001);
  ASSERT_TRUE(machine.MapMmio(0xFE001E44, 4, &lanPresence));
  EXPECT_EQ(MmioRead32(0xFE001E44), 1u);
  // A two-byte write at offset 2 replaces the upper half only: 0x00000001 becomes 0xABCD0001. The
  // block logs it as offset, width and value.
  MmioWrite16(0xFE001E46, 0xABCD);
  EXPECT_EQ(MmioRead32(0xFE001E44), 0xABCD0001u);
  EXPECT_EQ(lanPresence.Writes(), (std::vector<emu::RegisterWrite>{{2, 2, 0xABCD}}));

  EXPECT_TRUE(machine.UnmapMmio(0xFE001E44));
  EXPECT_FALSE(machine.UnmapMmio(0xFE001E44));
  EXPECT_EQ(MmioRead32(0xFE001E44), 0xFFFFFFFFu);
  // Just the read after the unmap is stray; the earlier ones reached the block.
  EXPECT_EQ(machine.UnmappedAccesses().size(), 1u);
}

TEST(MachineBus, AccessTraceRecordsEveryAccessWhenEnabled) {
  emu::Machine machine;
  IoWrite8(0x70, 0x01);  // before the trace is on
  machine.SetAccessTrace(true);
  IoWrite8(0x72, 0x03);
  IoRead8(0x73);
  IoRead8(0x1234);
  machine.SetAccessTrace(false);
  IoRead8(0x73);
  // Mapped and unmapped accesses both count, while those before and after the traced stretch do
  // not. Switching the trace off keeps what it collected.
  ASSERT_EQ(machine.AccessTrace().size(), 3u);
  EXPECT_EQ(machine.AccessTrace()[0].address, 0x72u);
  EXPECT_TRUE(machine.AccessTrace()[0].write);
  EXPECT_EQ(machine.AccessTrace()[2].address, 0x1234u);
}

TEST(MachineClock, StallsSpinHintsAndTimeStampReadsMoveTime) {
  emu::Machine machine;
  EXPECT_EQ(machine.NowNs(), 0u);
  machine.StallMicroseconds(25);
  EXPECT_EQ(machine.NowNs(), 25000u);
  SpinPause();
  EXPECT_EQ(machine.NowNs(), 25000u + emu::kSpinPauseNs);

  const uint64_t t0 = ReadTsc();
  // The first read does not include its own cost. That cost, kTscReadNs, appears in the next
  // difference, so a read samples the clock and then advances it.
  EXPECT_EQ(t0, (25000u + emu::kSpinPauseNs) * 2) << "2 GHz";
  machine.Advance(1000);
  const uint64_t t1 = ReadTsc();
  EXPECT_EQ(t1 - t0, (1000 + emu::kTscReadNs) * 2);

  // A loop that waits on the time-stamp counter ends.
  const uint64_t deadline = ReadTsc() + 2000000;  // 1 ms
  int spins = 0;
  while (ReadTsc() < deadline) {
    SpinPause();
    // Turns a clock that has stopped moving into a test failure instead of a hang.
    ASSERT_LT(++spins, 100000);
  }

  machine.StallMicroseconds(~0ull);
  EXPECT_EQ(machine.NowNs(), ~0ull) << "saturates instead of wrapping";
}

// Starts from no active machine, so it relies on other tests having destroyed theirs. The two CMOS
// values show which machine the ports reach: 0x99 comes from the inner one.
TEST(MachineActive, TheNewestLiveMachineIsActive) {
  EXPECT_EQ(emu::Machine::Active(), nullptr);
  auto outer = std::make_unique<emu::Machine>();
  EXPECT_EQ(emu::Machine::Active(), outer.get());
  auto inner = std::make_unique<emu::Machine>();
  EXPECT_EQ(emu::Machine::Active(), inner.get());
  inner->Cmos().SetByte(0x10, 0x99);
  outer->Cmos().SetByte(0x10, 0x11);
  IoWrite8(0x70, 0x10);
  EXPECT_EQ(IoRead8(0x71), 0x99);

  // Destroying the older machine must not disturb the active one, nor become active again once the
  // inner one goes.
  outer.reset();  // out of order
  EXPECT_EQ(emu::Machine::Active(), inner.get());
  inner.reset();
  EXPECT_EQ(emu::Machine::Active(), nullptr);
}

TEST(MachineActiveDeathTest, SeamWithoutAMachineStops) { EXPECT_DEATH(IoRead8(0x80), "no emulated machine is active"); }

}  // namespace
