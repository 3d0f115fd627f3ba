// EFI_ACPI_TABLE_PROTOCOL: installs a table into the platform's ACPI table set (the core copies it
// and links it from the root tables) and removes it again by the key the installation returned.
#pragma once

#include "support/uefi/guid.h"

struct EFI_ACPI_TABLE_PROTOCOL;

// Copies the table of AcpiTableBufferSize bytes, lists it in the root tables and returns its key.
using EFI_ACPI_TABLE_INSTALL_ACPI_TABLE = EFI_STATUS(EFIAPI*)(EFI_ACPI_TABLE_PROTOCOL* This, VOID* AcpiTableBuffer,
                                                              UINTN AcpiTableBufferSize, UINTN* TableKey);
// Removes the table installed under TableKey; EFI_NOT_FOUND for an unknown key.
using EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE = EFI_STATUS(EFIAPI*)(EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;      // adds a table, returns its key
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;  // removes a table by key
};
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16);
static_assert(offsetof(EFI_ACPI_TABLE_PROTOCOL, UninstallAcpiTable) == 8);

inline constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = Guid("ffe06bdd-6107-46a6-7bb2-5a9c7ec5275c");
