// EFI_DEFERRED_IMAGE_LOAD_PROTOCOL: lists the images the security driver refused before the end
// of DXE, so that the boot manager can load them again once it is allowed to.
#pragma once

#include "support/uefi/device_path.h"

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL;
// The deferred image at ImageIndex: its device path (owned by the producer), the image bytes if
// the producer kept them (else null and 0), and the BootPolicy of the refused load.
using EFI_DEFERRED_IMAGE_INFO = EFI_STATUS(EFIAPI*)(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex,
                                                    EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, VOID** Image,
                                                    UINTN* ImageSize, BOOLEAN* BootOption);
struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL {
  EFI_DEFERRED_IMAGE_INFO GetImageInfo;  // the only member
};
static_assert(sizeof(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL) == 8);

inline constexpr EFI_GUID EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID = Guid("15853d7c-3ddf-43e0-a1cb-ebf85b8f872c");
