// The constructor steps of BoardPlatformDxe.
#pragma once

#include "support/uefi/system_table.h"

EFI_STATUS BoardConstructorSteps(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
