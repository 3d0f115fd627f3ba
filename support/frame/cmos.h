// CMOS / RTC bytes: 0x00-0x7F through ports 0x70/0x71, 0x80-0xFF through ports 0x72/0x73.
#pragma once

#include "support/uefi/base.h"

inline constexpr UINT16 kCmosIndexPort = 0x70;  // bit 7 = NMI disable
inline constexpr UINT16 kCmosDataPort = 0x71;
inline constexpr UINT16 kCmosExtendedIndexPort = 0x72;
inline constexpr UINT16 kCmosExtendedDataPort = 0x73;
inline constexpr UINT8 kCmosNmiDisable = 0x80;
// While bit 17 of this register is set, a read of port 0x70 returns the current index byte.
inline constexpr UINT64 kRtcIndexReadBackRegister = 0xFDC431FC;
inline constexpr UINT32 kRtcIndexReadBackEnable = 1u << 17;

// Reads one byte with interrupts disabled around the index/data pair; the NMI-disable setting of
// the standard bank is kept as it was.
UINT8 ReadCmos(UINT8 index);
