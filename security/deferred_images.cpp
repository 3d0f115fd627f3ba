// Deferred image load and the ready-to-lock check.
#include "security/deferred_images.h"

#include "support/device_path_utilities.h"
#include "support/frame/events.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/hw.h"
#include "support/uefi/dxe_smm_ready_to_lock.h"
#include "support/uefi/status_code.h"

const EFI_DEFERRED_IMAGE_LOAD_PROTOCOL gDeferredImageLoad = {GetImageInfo};

namespace {

DeferredImageEntry* gDeferred = nullptr;
UINTN gDeferredCount = 0;
bool gEndOfDxe = false;
bool gExternalAfterEndOfDxe = false;
EFI_HANDLE gDeferredImageLoadHandle = nullptr;
EFI_EVENT gEndOfDxeEvent = nullptr;
EFI_STATUS_CODE_PROTOCOL* gStatusCode = nullptr;

// The recorded entry for the path: the same pointer, or a path of the same size and bytes. A
// malformed path has size 0 and matches nothing.
DeferredImageEntry* FindDeferred(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const UINTN size = DevicePathByteSize(path);
  for (UINTN i = 0; i < gDeferredCount; ++i) {
    const EFI_DEVICE_PATH_PROTOCOL* recorded = gDeferred[i].DevicePath;
    if (recorded == path) return &gDeferred[i];
    if (size != 0 && DevicePathByteSize(recorded) == size && CompareBytes(recorded, path, size) == 0)
      return &gDeferred[i];
  }
  return nullptr;
}

void ReportIllegalSoftwareState() {
  if (gBootServices == nullptr) return;
  if (gStatusCode == nullptr) {
    void* protocol = nullptr;
    if (EFI_ERROR(gBootServices->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &protocol))) return;
    gStatusCode = static_cast<EFI_STATUS_CODE_PROTOCOL*>(protocol);
  }
  if (gStatusCode == nullptr) return;
  gStatusCode->ReportStatusCode(kIllegalSoftwareStateCodeType, kIllegalSoftwareStateCodeValue, 0,
                                &kImageSecurityCallerId, nullptr);
}

}  // namespace

EFI_STATUS DeferImageIfEarly(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN bootPolicy) {
  if (path == nullptr) return EFI_SUCCESS;
  DeferredImageEntry* entry = FindDeferred(path);
  if (gEndOfDxe) {
    // The external-image flag waits for the handlers' verdict (NoteExternalImageAdmitted): an
    // image they refuse never runs.
    if (entry != nullptr) entry->Loaded = kTrue;
    return EFI_SUCCESS;
  }
  if (entry != nullptr) return EFI_ACCESS_DENIED;
  void* grown = PoolResize(gDeferredCount * sizeof(DeferredImageEntry),
                           (gDeferredCount + 1) * sizeof(DeferredImageEntry), gDeferred);
  if (grown == nullptr) return EFI_ACCESS_DENIED;  // refused, but not recorded
  gDeferred = static_cast<DeferredImageEntry*>(grown);
  EFI_DEVICE_PATH_PROTOCOL* copy = DevicePathCopy(path);
  if (copy != nullptr) gDeferred[gDeferredCount++] = {copy, bootPolicy, kFalse};
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex,
                               EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, VOID** Image, UINTN* ImageSize,
                               BOOLEAN* BootOption) {
  if (This == nullptr || ImageDevicePath == nullptr || Image == nullptr || ImageSize == nullptr ||
      BootOption == nullptr)
    return EFI_INVALID_PARAMETER;
  if (ImageIndex == 0) {
    // A listing starts at index 0: drop what has been loaded since, keeping the order. The
    // dropped entries' path copies stay allocated (a consumer may still hold them).
    UINTN kept = 0;
    for (UINTN i = 0; i < gDeferredCount; ++i)
      if (!gDeferred[i].Loaded) gDeferred[kept++] = gDeferred[i];
    gDeferredCount = kept;
  }
  if (ImageIndex >= gDeferredCount) return EFI_NOT_FOUND;
  *ImageDevicePath = gDeferred[ImageIndex].DevicePath;
  *BootOption = gDeferred[ImageIndex].BootPolicy;
  *Image = nullptr;  // the bytes are never kept: the consumer loads the image again from its path
  *ImageSize = 0;
  return EFI_SUCCESS;
}

void NoteExternalImageAdmitted() {
  if (gEndOfDxe) gExternalAfterEndOfDxe = true;
}

VOID EFIAPI OnEndOfDxe(EFI_EVENT, VOID*) { gEndOfDxe = true; }

VOID EFIAPI OnReadyToLock(EFI_EVENT event, VOID*) {
  void* protocol = nullptr;
  // The initial signal of the watch comes before the protocol exists: keep watching.
  if (EFI_ERROR(gBootServices->LocateProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, &protocol))) return;
  gBootServices->CloseEvent(event);
  if (!gExternalAfterEndOfDxe) return;
  // External code ran while SMRAM was still open: this boot cannot be trusted any more.
  ReportIllegalSoftwareState();
  for (;;) SpinPause();
}

void StartDeferredImageLoad() {
  // Statuses not examined: a failure leaves that feature out and the driver goes on.
  gBootServices->InstallMultipleProtocolInterfaces(&gDeferredImageLoadHandle, &EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID,
                                                   const_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(&gDeferredImageLoad),
                                                   nullptr);
  gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr, &EFI_END_OF_DXE_EVENT_GROUP_GUID,
                               &gEndOfDxeEvent);
  void* registration = nullptr;
  WatchProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, TPL_CALLBACK, OnReadyToLock, &registration);
}

bool EndOfDxeSeen() { return gEndOfDxe; }
bool ExternalImageAfterEndOfDxe() { return gExternalAfterEndOfDxe; }
UINTN DeferredImageCount() { return gDeferredCount; }

void ResetDeferredImages() {
  for (UINTN i = 0; i < gDeferredCount; ++i) FreePool(gDeferred[i].DevicePath);
  if (gDeferred != nullptr) FreePool(gDeferred);
  gDeferred = nullptr;
  gDeferredCount = 0;
  gEndOfDxe = gExternalAfterEndOfDxe = false;
  gDeferredImageLoadHandle = nullptr;
  gEndOfDxeEvent = nullptr;
  gStatusCode = nullptr;
}
