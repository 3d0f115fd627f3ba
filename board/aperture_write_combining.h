// The graphics aperture of device 0:2.0 made write-combining once PCI resources are assigned.
#pragma once

#include "support/uefi/boot_services.h"

// Runs when the PCI-enumeration-complete protocol is installed.
VOID EFIAPI SetApertureWriteCombining(EFI_EVENT event, VOID* context);
