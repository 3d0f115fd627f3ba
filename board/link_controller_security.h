// The security level reported by the discrete link controllers the earlier phase describes.
#pragma once

#include "support/uefi/guid.h"

// HOB describing up to two discrete link controllers: 32-byte entries from data offset 8, the
// first byte of each is its enable byte (1 = fitted and used).
inline constexpr EFI_GUID kDiscreteControllerHobGuid = {
    0xc2d628a1, 0xdd7a, 0x4865, {0xa8, 0xec, 0x89, 0x61, 0xf3, 0x57, 0xf8, 0x63}};
inline constexpr UINTN kDiscreteControllerEntriesOffset = 8;
inline constexpr UINTN kDiscreteControllerEntrySize = 32;
inline constexpr UINTN kDiscreteControllerCount = 2;
inline constexpr UINT8 kDiscreteControllerEnabled = 1;

// Security levels that do not count as downgraded.
inline constexpr UINT8 kLinkSecurityLevelNone = 0;
inline constexpr UINT8 kLinkSecurityLevelFull = 5;
// Returned when no recognised controller answered.
inline constexpr UINT8 kLinkSecurityLevelUnknown = 0xFF;

// Asks each enabled controller (enable bytes of entry 0 and entry 1) for its security level;
// returns the last recognised controller's answer.
UINT8 QueryLinkControllerSecurity(const UINT8 enables[kDiscreteControllerCount]);
