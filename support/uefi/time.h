// EFI_TIME and EFI_TIME_CAPABILITIES (runtime services GetTime / SetTime).
#pragma once

#include "support/uefi/base.h"

struct EFI_TIME {
  UINT16 Year;   // 1900 - 9999
  UINT8 Month;   // 1 - 12
  UINT8 Day;     // 1 - 31
  UINT8 Hour;    // 0 - 23
  UINT8 Minute;  // 0 - 59
  UINT8 Second;  // 0 - 59
  // Seven bytes precede this one, so it puts Nanosecond on its 4-byte boundary at offset 8.
  UINT8 Pad1;
  UINT32 Nanosecond;  // 0 - 999,999,999
  INT16 TimeZone;     // minutes from UTC, or EFI_UNSPECIFIED_TIMEZONE
  UINT8 Daylight;     // EFI_TIME_ADJUST_DAYLIGHT / EFI_TIME_IN_DAYLIGHT
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_TIME, Month) == 2 && offsetof(EFI_TIME, Day) == 3 && offsetof(EFI_TIME, Hour) == 4 &&
              offsetof(EFI_TIME, Minute) == 5 && offsetof(EFI_TIME, Second) == 6 &&
              offsetof(EFI_TIME, Nanosecond) == 8 && offsetof(EFI_TIME, TimeZone) == 12 &&
              offsetof(EFI_TIME, Daylight) == 14);

// 2047 minutes lies outside the real range of -1440 to 1440.
inline constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;  // counts per second
  UINT32 Accuracy;    // parts per million times 1,000,000
  BOOLEAN SetsToZero;
};
// The fields end at byte 9; 4-byte alignment rounds the size to 12.
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12);
static_assert(offsetof(EFI_TIME_CAPABILITIES, Accuracy) == 4 && offsetof(EFI_TIME_CAPABILITIES, SetsToZero) == 8);
