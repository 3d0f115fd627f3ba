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

inline constexpr EFI_GUID PLATFORM_DATA_AREA_PROTOCOL_GUID = Guid("c77ae556-40a3-41c0-ace6-71438c60f871");
