// A HOB list of the application's own for a firmware that hands none to its drivers: the
// hand-off information table, the marker that the power-management timer needs no settling wait
// (no ACPI timer is programmed where the drivers look for one under this firmware), and the end.
#pragma once

#include "support/uefi/base.h"

// A pool buffer holding the list (free it with FreePool), or null when pool runs out.
void* BuildOwnHobList();
