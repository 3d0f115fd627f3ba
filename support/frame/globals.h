// Service-table globals of a driver image, written only by the constructor sequence.
#pragma once

#include "support/uefi/dxe_services.h"
#include "support/uefi/system_table.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gSystemTable;
extern EFI_BOOT_SERVICES* gBootServices;
extern EFI_RUNTIME_SERVICES* gRuntimeServices;
extern EFI_DXE_SERVICES* gDxeServices;
