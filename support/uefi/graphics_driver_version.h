// The graphics-driver version protocol of the platform's graphics option driver: it reports the
// driver's name and its version as text ("21.0.1040").
#pragma once

#include "support/uefi/guid.h"

struct GRAPHICS_DRIVER_VERSION_PROTOCOL;

// The driver's name in `Language` (an RFC 4646 code such as "en-US"); the string stays owned by
// the protocol.
using GRAPHICS_DRIVER_GET_NAME = EFI_STATUS(EFIAPI*)(GRAPHICS_DRIVER_VERSION_PROTOCOL* This, CHAR8* Language,
                                                     CHAR16** DriverName);
// The driver's version text in `Language`, dot-separated components; owned by the protocol.
using GRAPHICS_DRIVER_GET_VERSION = EFI_STATUS(EFIAPI*)(GRAPHICS_DRIVER_VERSION_PROTOCOL* This, CHAR8* Language,
                                                        CHAR16** VersionString);

struct GRAPHICS_DRIVER_VERSION_PROTOCOL {
  GRAPHICS_DRIVER_GET_NAME GetDriverName;        // name of the driver
  GRAPHICS_DRIVER_GET_VERSION GetDriverVersion;  // version text of the driver
};
static_assert(sizeof(GRAPHICS_DRIVER_VERSION_PROTOCOL) == 16);
static_assert(offsetof(GRAPHICS_DRIVER_VERSION_PROTOCOL, GetDriverVersion) == 8);

inline constexpr EFI_GUID GRAPHICS_DRIVER_VERSION_PROTOCOL_GUID = Guid("651b7ebd-ce13-41d0-82e5-a063abbe9bb6");
