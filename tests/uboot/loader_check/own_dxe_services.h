// A DXE services table of the application's own for a firmware that has none: a valid header and
// every service answering EFI_UNSUPPORTED, as a core without a GCD map would. It lets a driver's
// start-up go past the look-up of the table; a driver that then needs a service sees it refused.
#pragma once

#include "support/uefi/base.h"

// A pool buffer holding the table, its CRC computed by the firmware (free it with FreePool), or
// null when pool runs out.
void* BuildOwnDxeServices();
