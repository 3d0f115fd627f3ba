#include "support/frame/pm_timer.h"

#include "support/hw.h"

UINT32 ReadPmTimer() { return IoRead32(kAcpiPmTimerPort) & kPmTimerMask; }

// One chunk of at most a quarter wrap: spin while the target is still ahead of the reading.
static void WaitChunk(UINT32 ticks) {
  const UINT32 target = ReadPmTimer() + ticks;
  while (((target - ReadPmTimer()) & kPmTimerSignBit) == 0) SpinPause();
}

void WaitPmTimerTicks(UINT32 ticks) {
  WaitChunk(ticks & (kPmTimerMaxChunk - 1));
  for (UINT32 chunks = ticks >> 22; chunks > 0; --chunks) WaitChunk(kPmTimerMaxChunk);
}

UINT64 StallMicroseconds(UINT64 microseconds) {
  WaitPmTimerTicks(static_cast<UINT32>(microseconds * kPmTimerFrequency / 1000000));
  return microseconds;
}
