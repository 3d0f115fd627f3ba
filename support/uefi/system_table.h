// EFI_SYSTEM_TABLE and EFI_CONFIGURATION_TABLE.
#pragma once

#include "support/uefi/boot_services.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/simple_text_input.h"
#include "support/uefi/simple_text_output.h"

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;  // identifies the table
  VOID* VendorTable;    // the table itself
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;                   // vendor of the system firmware
  UINT32 FirmwareRevision;                  // vendor-specific revision
  EFI_HANDLE ConsoleInHandle;               // handle of the active console input
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;    // its text input protocol
  EFI_HANDLE ConsoleOutHandle;              // handle of the active console output
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;  // its text output protocol
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;        // the runtime-services table
  EFI_BOOT_SERVICES* BootServices;              // the boot-services table
  UINTN NumberOfTableEntries;                   // entries in ConfigurationTable
  EFI_CONFIGURATION_TABLE* ConfigurationTable;  // the configuration tables
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 48);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == 72 && offsetof(EFI_SYSTEM_TABLE, StdErr) == 80);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);

using EFI_IMAGE_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
