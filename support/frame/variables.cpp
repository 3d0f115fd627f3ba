/*
 * Fetches a variable with two GetVariable calls, one to learn its length and one to fill a pool
 * buffer.
 */
#include "support/frame/variables.h"

#include "support/frame/globals.h"
#include "support/frame/pool.h"

EFI_STATUS GetVariableAlloc(const CHAR16* name, const EFI_GUID* guid, void** data, UINTN* size) {
  *data = nullptr;
  UINTN needed = 0;
  EFI_STATUS status = gRuntimeServices->GetVariable(name, guid, nullptr, &needed, nullptr);
  if (size != nullptr) *size = needed;
  // With a size of zero, an existing variable answers EFI_BUFFER_TOO_SMALL; other statuses, such
  // as not found, end here.
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  void* buffer = PoolAlloc(needed);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  status = gRuntimeServices->GetVariable(name, guid, nullptr, &needed, buffer);
  if (EFI_ERROR(status)) {
    FreePool(buffer);
    return status;
  }
  *data = buffer;
  if (size != nullptr) *size = needed;
  return status;
}
