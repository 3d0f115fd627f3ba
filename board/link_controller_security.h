// The security level reported by the discrete link controllers the earlier phase describes.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/guid.h"

// HOB describing up to two discrete link controllers: 32-byte entries from data offset 8; in each
// entry byte 0 is the enable byte (1 = fitted and used), byte 1 the root-port kind, byte 2 the
// root-port number counted from 1.
inline constexpr EFI_GUID kDiscreteControllerHobGuid = {
    0xc2d628a1, 0xdd7a, 0x4865, {0xa8, 0xec, 0x89, 0x61, 0xf3, 0x57, 0xf8, 0x63}};
inline constexpr UINTN kDiscreteControllerEntriesOffset = 8;
inline constexpr UINTN kDiscreteControllerEntrySize = 32;
inline constexpr UINTN kDiscreteControllerCount = 2;
inline constexpr UINT8 kDiscreteControllerEnabled = 1;
inline constexpr UINTN kDiscreteControllerKindOffset = 1;
inline constexpr UINTN kDiscreteControllerPortOffset = 2;
inline constexpr UINT8 kRootPortKindPlatformController = 1;
inline constexpr UINT8 kRootPortKindProcessor = 2;

// Security levels that do not count as downgraded.
inline constexpr UINT8 kLinkSecurityLevelNone = 0;
inline constexpr UINT8 kLinkSecurityLevelFull = 5;
// Returned when no recognised controller answered.
inline constexpr UINT8 kLinkSecurityLevelUnknown = 0xFF;

// Processor variants, from CPUID leaf 1 and the host bridge's device ID.
inline constexpr UINT8 kProcessorVariantFull = 0;
inline constexpr UINT8 kProcessorVariantSinglePort = 2;
inline constexpr UINT8 kProcessorVariantOther = 4;
// Platform-controller variants, from the device ID of 0:31.0.
inline constexpr UINT8 kPlatformControllerVariant12Ports = 5;
inline constexpr UINT8 kPlatformControllerVariant28Ports = 4;
inline constexpr UINT8 kPlatformControllerVariantUnknown = 0xFF;

// Asks each enabled controller (enable bytes of entry 0 and entry 1) for its security level;
// returns the last recognised controller's answer (0xFF when it did not answer), 0xFF when the
// HOB is absent or no recognised controller was found.
UINT8 QueryLinkControllerSecurity(const UINT8 enables[kDiscreteControllerCount]);

UINT8 GetProcessorVariant();
UINT8 GetPlatformControllerVariant();
// Device and function of root port `index` (number - 1); EFI_INVALID_PARAMETER when the index is
// out of range for the variant.
EFI_STATUS GetProcessorRootPort(UINTN index, UINT8* device, UINT8* function);
EFI_STATUS GetPlatformControllerRootPort(UINTN index, UINT8* device, UINT8* function);
// Polls the 32-bit register at PCI Express configuration address `address` until bit 0 equals
// `wanted` (TRUE), it reads all ones or 5000 reads have passed (FALSE); `last` gets the last value.
BOOLEAN WaitMailboxDone(UINT64 address, BOOLEAN wanted, UINT32* last);
