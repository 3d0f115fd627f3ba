// A driver module is made of its driver's static library, whose entry symbols carry the driver's
// name (DXE_MODULE_ENTRY); the module exports the image entry under its own name, as an image does.
#include "support/uefi/system_table.h"

extern "C" EFI_STATUS EFIAPI DXE_MODULE_ENTRY(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI EntryPoint(EFI_HANDLE imageHandle,
                                                                               EFI_SYSTEM_TABLE* systemTable) {
  return DXE_MODULE_ENTRY(imageHandle, systemTable);
}
