/*
 * Wraps the boot services pool calls; the zeroing, duplicating and resizing variants all build on
 * PoolAlloc, so they share its null result on failure.
 */
#include "support/frame/pool.h"

#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"

void* PoolAlloc(UINTN size) {
  void* buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, size, &buffer))) return nullptr;
  return buffer;
}

void* PoolAllocZeroed(UINTN size) {
  void* buffer = PoolAlloc(size);
  if (buffer != nullptr && size != 0) ZeroBytes(buffer, size);
  return buffer;
}

void* PoolDuplicate(UINTN size, const void* source) {
  void* buffer = PoolAlloc(size);
  if (buffer != nullptr && size != 0 && buffer != source) CopyBytes(buffer, source, size);
  return buffer;
}

void* PoolResize(UINTN oldSize, UINTN newSize, void* oldBuffer) {
  void* buffer = PoolAllocZeroed(newSize);
  // A null old buffer makes this a plain zeroed allocation. The old buffer is freed only after its
  // bytes are copied.
  if (buffer != nullptr && oldBuffer != nullptr) {
    CopyBytes(buffer, oldBuffer, oldSize < newSize ? oldSize : newSize);
    FreePool(oldBuffer);
  }
  return buffer;
}

void FreePool(void* buffer) { gBootServices->FreePool(buffer); }
