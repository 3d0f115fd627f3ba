// The image services of the boot-services table (LoadImage, StartImage, Exit, UnloadImage) as a
// concern of their own: the core forwards the four calls to whoever can run images (the image
// runtime), after its own guard; without one they are unimplemented members.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/device_path.h"

namespace emu {

class ImageServices {
 public:
  virtual ~ImageServices() = default;
  virtual EFI_STATUS LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path, VOID* buffer,
                               UINTN size, EFI_HANDLE* image) = 0;
  virtual EFI_STATUS StartImage(EFI_HANDLE image, UINTN* exitDataSize, CHAR16** exitData) = 0;
  virtual EFI_STATUS Exit(EFI_HANDLE image, EFI_STATUS status, UINTN exitDataSize, CHAR16* exitData) = 0;
  virtual EFI_STATUS UnloadImage(EFI_HANDLE image) = 0;
};

}  // namespace emu
