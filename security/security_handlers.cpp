// The handler registry and its dispatcher.
#include "security/security_handlers.h"

#include "support/frame/pool.h"

namespace {

SecurityHandlerEntry* gHandlers = nullptr;
UINTN gHandlerCount = 0;
UINTN gHandlerCapacity = 0;
UINTN gMeasuringCount = 0;  // entries with SEC_OP_MEASURE, all at the end of the array

}  // namespace

EFI_STATUS AddSecurityHandler(SecurityHandler handler, UINT32 mask) {
  if (gHandlerCount == gHandlerCapacity) {
    const UINTN capacity = gHandlerCapacity + kSecurityHandlerGrowth;
    void* grown =
        PoolResize(gHandlerCapacity * sizeof(SecurityHandlerEntry), capacity * sizeof(SecurityHandlerEntry), gHandlers);
    // The old array stays as it was when the new one cannot be had.
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    gHandlers = static_cast<SecurityHandlerEntry*>(grown);
    gHandlerCapacity = capacity;
  }
  UINTN position = gHandlerCount;
  if ((mask & SEC_OP_MEASURE) != 0) {
    ++gMeasuringCount;
  } else {
    // Open a slot in front of the measuring block, moving it up by one from its last entry.
    for (UINTN i = 0; i < gMeasuringCount; ++i) gHandlers[gHandlerCount - i] = gHandlers[gHandlerCount - i - 1];
    position = gHandlerCount - gMeasuringCount;
  }
  ++gHandlerCount;
  gHandlers[position] = {mask, handler};
  return EFI_SUCCESS;
}

EFI_STATUS RunSecurityHandlers(UINT32 operation, UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file,
                               void* fileBuffer, UINTN fileSize, BOOLEAN bootPolicy) {
  if (file == nullptr && fileBuffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 group = fileBuffer != nullptr ? SEC_OP_FILE_GROUP : SEC_OP_NO_FILE_GROUP;
  // Count and array are read again after each call: a handler's boot-service calls may run an
  // arming notification that registers another handler.
  for (UINTN i = 0; i < gHandlerCount; ++i) {
    const SecurityHandlerEntry entry = gHandlers[i];
    if ((entry.mask & group) == 0 || (entry.mask & operation) == 0) continue;
    const UINTN nonMeasuring = gHandlerCount - gMeasuringCount;
    const EFI_STATUS status = entry.handler(authenticationStatus, file, fileBuffer, fileSize, bootPolicy);
    // A non-measuring handler registered meanwhile went in front of the measuring block; a
    // measuring entry that was running moved up with the block, and the pass moves with it so
    // that it does not run twice.
    if (i >= nonMeasuring) i += gHandlerCount - gMeasuringCount - nonMeasuring;
    if (EFI_ERROR(status)) return status;  // warnings do not stop the pass
  }
  return EFI_SUCCESS;
}

UINTN SecurityHandlerCount() { return gHandlerCount; }

const SecurityHandlerEntry* SecurityHandlerAt(UINTN index) {
  return index < gHandlerCount ? &gHandlers[index] : nullptr;
}

void ResetSecurityHandlers() {
  if (gHandlers != nullptr) FreePool(gHandlers);
  gHandlers = nullptr;
  gHandlerCount = gHandlerCapacity = gMeasuringCount = 0;
}
