// Pool shortcuts over the boot services, all from EfiBootServicesData. Failures give null.
#pragma once

#include "support/uefi/base.h"

void* PoolAlloc(UINTN size);
void* PoolAllocZeroed(UINTN size);
void* PoolDuplicate(UINTN size, const void* source);
// A zeroed buffer of the new size holding the first min(old, new) bytes of the old one, which is
// freed. On failure the old buffer is left as it was and null is returned.
void* PoolResize(UINTN oldSize, UINTN newSize, void* oldBuffer);
void FreePool(void* buffer);
