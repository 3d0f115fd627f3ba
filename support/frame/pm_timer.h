// Busy waits timed by the ACPI power-management timer (24-bit, 3,579,545 Hz, port 0x1808).
#pragma once

#include "support/uefi/base.h"
#include "support/board_memory_map.h"

inline constexpr UINT32 kPmTimerFrequency = 3579545;
inline constexpr UINT32 kPmTimerMask = 0xFFFFFF;
inline constexpr UINT32 kPmTimerSignBit = 1u << 23;  // differences are compared through this bit
inline constexpr UINT32 kPmTimerMaxChunk = 0x400000;  // a quarter of the wrap

UINT32 ReadPmTimer();  // the counter, bits 0-23
// At least `ticks` ticks (a zero count still waits for one). Interrupts are not touched.
void WaitPmTimerTicks(UINT32 ticks);
// Converts to ticks (truncated to 32 bits) and waits; returns its argument.
UINT64 StallMicroseconds(UINT64 microseconds);
