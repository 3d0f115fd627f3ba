// The image entry point and the driver's main routine.
#pragma once

#include "support/uefi/system_table.h"

#if defined(DXE_FIRMWARE_IMAGE)
#define DXE_ENTRY_EXPORT
#else
#define DXE_ENTRY_EXPORT __attribute__((visibility("default")))
#endif

// The PE/COFF entry of the image; each driver defines it with its own glue around
// RunConstructors and DriverMain.
extern "C" DXE_ENTRY_EXPORT EFI_STATUS EFIAPI EntryPoint(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

// Supplied by each driver.
EFI_STATUS DriverMain(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
