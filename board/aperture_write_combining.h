// The graphics aperture of device 0:2.0 made write-combining once PCI resources are assigned.
#pragma once

#include "support/uefi/boot_services.h"

// Graphics device registers, as offsets in its configuration space.
inline constexpr UINT64 kGraphicsConfigVendorId = 0x00;
inline constexpr UINT64 kGraphicsConfigApertureBar = 0x18;   // 64 bits; bits 0-3 are flags
inline constexpr UINT64 kGraphicsConfigApertureSize = 0x60;  // bits 16-20: size code n
inline constexpr UINT32 kApertureSizeCodeShift = 16;
inline constexpr UINT32 kApertureSizeCodeMask = 0x1F;
inline constexpr UINT64 kApertureSizeUnit = 0x8000000;  // (n + 1) x 128 MiB
inline constexpr UINT64 kApertureBarFlags = 0xF;
// With the large-window HOB's byte at 1, a window at or above 4 GiB is covered with this length.
inline constexpr UINT64 kApertureLargeWindowLength = 0x2000000000;  // 128 GiB
inline constexpr UINT64 kApertureLargeWindowFloor = 0x100000000;    // 4 GiB
inline constexpr UINT8 kLargeWindowHobCoversAperture = 1;

// The aperture's window as the bus driver placed it: the BAR without its flag bits, and the size
// its size code gives (or the large window's length when the HOB asks for it at or above 4 GiB).
// False when there is no device or the BAR places no window (zero, or a window that wraps).
bool ReadGraphicsApertureWindow(UINT64* base, UINT64* length);

// Runs when the PCI-enumeration-complete protocol is installed.
VOID EFIAPI SetApertureWriteCombining(EFI_EVENT event, VOID* context);
