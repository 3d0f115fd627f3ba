// Look-up in the system configuration table.
#pragma once

#include "support/uefi/system_table.h"

// Sets *table to null, then to the first entry whose GUID matches; EFI_NOT_FOUND without a match.
EFI_STATUS FindConfigurationTable(const EFI_GUID* guid, void** table);
