// The image entry point and the driver's main routine.
#pragma once

#include "support/uefi/system_table.h"

#if defined(DXE_FIRMWARE_IMAGE)
#define DXE_ENTRY_EXPORT
#else
#define DXE_ENTRY_EXPORT __attribute__((visibility("default")))
#endif

// The host links several drivers' static libraries into one program (tests, benchmarks), where
// one global DriverMain or EntryPoint would silently stand for all of them. There each driver's
// code, and a test that reaches into it, is compiled with DXE_DRIVER_SYMBOL_PREFIX set to the
// driver's name, which the two entry symbols then carry; the images and modules keep EntryPoint.
#if defined(DXE_DRIVER_SYMBOL_PREFIX)
#define DXE_SYMBOL_PASTE_(a, b) a##b
#define DXE_SYMBOL_PASTE(a, b) DXE_SYMBOL_PASTE_(a, b)
#define EntryPoint DXE_SYMBOL_PASTE(DXE_DRIVER_SYMBOL_PREFIX, EntryPoint)
#define DriverMain DXE_SYMBOL_PASTE(DXE_DRIVER_SYMBOL_PREFIX, DriverMain)
#endif

// The PE/COFF entry of the image; each driver defines it with its own glue around
// RunConstructors and DriverMain.
extern "C" DXE_ENTRY_EXPORT EFI_STATUS EFIAPI EntryPoint(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

// Supplied by each driver.
EFI_STATUS DriverMain(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
