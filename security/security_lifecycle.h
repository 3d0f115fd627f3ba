// Start and stop steps of ImageSecurityDxe.
#pragma once

#include "support/uefi/system_table.h"

EFI_STATUS SecurityConstructorSteps(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
void SecurityDestructorSteps(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
