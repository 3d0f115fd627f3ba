// The all-drivers-connected protocol: installed by the boot manager once it has connected every
// driver to every controller. It carries no interface; only its installation is watched.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID ALL_DRIVERS_CONNECTED_PROTOCOL_GUID = Guid("dbc9fd21-fad8-45b0-9e78-27158867cc93");
