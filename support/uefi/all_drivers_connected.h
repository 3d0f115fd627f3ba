// The all-drivers-connected protocol: installed by the boot manager once it has connected every
// driver to every controller. It carries no interface; only its installation is watched.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID ALL_DRIVERS_CONNECTED_PROTOCOL_GUID = {
    0xdbc9fd21, 0xfad8, 0x45b0, {0x9e, 0x78, 0x27, 0x15, 0x88, 0x67, 0xcc, 0x93}};
