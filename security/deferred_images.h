// Deferred image load: until the end of DXE, external images are recorded and refused; the boot
// manager lists them through EFI_DEFERRED_IMAGE_LOAD_PROTOCOL. An external image admitted after
// the end of DXE but before ready to lock stops the boot at ready to lock.
#pragma once

#include "support/uefi/deferred_image_load.h"
#include "support/uefi/status_code.h"

struct DeferredImageEntry {
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // pool copy of the image's device path
  BOOLEAN BootPolicy;                    // BootPolicy of the refused load
  BOOLEAN Loaded;                        // loaded after the end of DXE; dropped at the next listing
};

// Reported at ready to lock when an external image ran in between: an unrecovered error of a
// boot-services driver, illegal software state.
inline constexpr EFI_STATUS_CODE_TYPE kIllegalSoftwareStateCodeType = EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED;
inline constexpr EFI_STATUS_CODE_VALUE kIllegalSoftwareStateCodeValue =
    EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE;
static_assert(kIllegalSoftwareStateCodeType == 0x90000002 && kIllegalSoftwareStateCodeValue == 0x03050007);
inline constexpr EFI_GUID kImageSecurityCallerId = {
    0xf80697e9, 0x7fd6, 0x4665, {0x86, 0x46, 0x88, 0xe3, 0x3e, 0xf7, 0x1d, 0xfc}};

extern const EFI_DEFERRED_IMAGE_LOAD_PROTOCOL gDeferredImageLoad;

// EFI_ACCESS_DENIED (the image recorded once per device path) before the end of DXE; EFI_SUCCESS
// after it and for a null path.
EFI_STATUS DeferImageIfEarly(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN bootPolicy);

// The handler pass admitted an external image: after the end of DXE this sets the flag that halts
// the boot at ready to lock.
void NoteExternalImageAdmitted();

EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex,
                               EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, VOID** Image, UINTN* ImageSize,
                               BOOLEAN* BootOption);

// Installs the protocol on a new handle and registers the end-of-DXE and ready-to-lock
// notifications.
void StartDeferredImageLoad();

VOID EFIAPI OnEndOfDxe(EFI_EVENT event, VOID* context);
VOID EFIAPI OnReadyToLock(EFI_EVENT event, VOID* context);

// For inspection and for tests that start the driver code more than once in one process.
bool EndOfDxeSeen();
bool ExternalImageAfterEndOfDxe();
UINTN DeferredImageCount();
void ResetDeferredImages();
