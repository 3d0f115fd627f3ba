// Start-up of KavrelBootDxe.
#pragma once

#include "support/uefi/system_table.h"

// The event created by the constructor step, closed again when the main routine fails.
extern EFI_EVENT gProvisioningConstructorEvent;

EFI_STATUS ProvisioningConstructorStep(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
