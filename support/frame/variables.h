// Reading a UEFI variable into a pool buffer.
#pragma once

#include "support/uefi/guid.h"

// Probes the size, allocates, reads. *data is null unless the variable was read into a buffer
// the caller must free; *size (when asked) is the data size.
EFI_STATUS GetVariableAlloc(const CHAR16* name, const EFI_GUID* guid, void** data, UINTN* size);
