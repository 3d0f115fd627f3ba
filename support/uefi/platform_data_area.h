// The platform data-area protocol of the board's ACPI component: its interface points at the data
// area that the board's ACPI code reads (a block of fields at fixed offsets). Drivers fill fields
// of it before the operating system starts.
#pragma once

#include "support/uefi/guid.h"

struct PLATFORM_DATA_AREA_PROTOCOL {
  VOID* Area;  // the data area
};
static_assert(sizeof(PLATFORM_DATA_AREA_PROTOCOL) == 8 && offsetof(PLATFORM_DATA_AREA_PROTOCOL, Area) == 0);

// 32-bit field: physical address (below 4 GiB) of the platform controller's register table.
inline constexpr UINTN kDataAreaControllerRegisterTableOffset = 2620;

inline constexpr EFI_GUID PLATFORM_DATA_AREA_PROTOCOL_GUID = {
    0xc77ae556, 0x40a3, 0x41c0, {0xac, 0xe6, 0x71, 0x43, 0x8c, 0x60, 0xf8, 0x71}};
