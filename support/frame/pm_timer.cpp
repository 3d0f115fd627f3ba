#include "support/frame/pm_timer.h"

#include "support/hw.h"

UINT32 ReadPmTimer() { return IoRead32(kAcpiPmTimerPort) & kPmTimerMask; }

// One chunk of at most a quarter wrap: spin while the target is still ahead of the reading, and
// give up on a timer that keeps reading the same count. False: it stopped.
static bool WaitChunk(UINT32 ticks) {
  const UINT32 start = ReadPmTimer();
  const UINT32 target = start + ticks;
  UINT32 previous = start;
  UINT32 unchanged = 0;
  for (;;) {
    const UINT32 now = ReadPmTimer();
    if (((target - now) & kPmTimerSignBit) != 0) return true;
    if (now != previous) {
      previous = now;
      unchanged = 0;
    } else if (++unchanged == kPmTimerStoppedReads) {
      return false;
    }
    SpinPause();
  }
}

bool WaitPmTimerTicks(UINT32 ticks) {
  if (!WaitChunk(ticks & (kPmTimerMaxChunk - 1))) return false;
  for (UINT32 chunks = ticks >> 22; chunks > 0; --chunks)
    if (!WaitChunk(kPmTimerMaxChunk)) return false;
  return true;
}

UINT64 StallMicroseconds(UINT64 microseconds) {
  // A stopped timer ends the stall early; the caller's own bound on its polls still holds.
  (void)WaitPmTimerTicks(static_cast<UINT32>(microseconds * kPmTimerFrequency / 1000000));
  return microseconds;
}
