/*
 * Finds a vendor's table by a linear GUID scan of the system table's entries.
 */
#include "support/frame/configuration_table.h"

#include "support/frame/globals.h"

EFI_STATUS FindConfigurationTable(const EFI_GUID* guid, void** table) {
  *table = nullptr;
  if (gSystemTable == nullptr || gSystemTable->ConfigurationTable == nullptr) return EFI_NOT_FOUND;
  for (UINTN i = 0; i < gSystemTable->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = gSystemTable->ConfigurationTable[i];
    if (GuidEquals(entry.VendorGuid, *guid)) {
      *table = entry.VendorTable;
      // A match succeeds even if the entry's pointer is null, so LookUpDxeServices tests both.
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
