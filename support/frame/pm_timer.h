// Busy waits timed by the ACPI power-management timer (24-bit, 3,579,545 Hz, port 0x1808).
#pragma once

#include "support/uefi/base.h"
#include "support/board_memory_map.h"

inline constexpr UINT32 kPmTimerFrequency = 3579545;
inline constexpr UINT32 kPmTimerMask = 0xFFFFFF;
inline constexpr UINT32 kPmTimerSignBit = 1u << 23;   // differences are compared through this bit
inline constexpr UINT32 kPmTimerMaxChunk = 0x400000;  // a quarter of the wrap

// A timer that reads the same count this many times in a row has stopped: a board can have its
// ACPI timer disabled, and it then reads a constant. Running, it moves every 279 ns, and a read of
// it, an I/O cycle to the chipset, takes 100 ns on the fastest and about a microsecond on most:
// one count is read at most a few times, and these reads take at least 25 microseconds, in which
// a running timer moves some 90 times. A wait on a stopped timer so ends after these reads, a
// quarter of a millisecond on most boards, however long it was asked to be.
inline constexpr UINT32 kPmTimerStoppedReads = 256;

UINT32 ReadPmTimer();  // the counter, bits 0-23
// At least `ticks` ticks (a zero count still waits for one). Interrupts are not touched. A timer
// that stops ends the wait early: false.
bool WaitPmTimerTicks(UINT32 ticks);
// Converts to ticks (truncated to 32 bits) and waits; returns its argument.
UINT64 StallMicroseconds(UINT64 microseconds);
