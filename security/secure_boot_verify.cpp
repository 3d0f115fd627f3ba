// Secure Boot verification: its settings, and the handler's registration point. The verification
// itself is not part of this driver yet; the handler admits every image.
#include "security/secure_boot_verify.h"

UINT32 gOptionRomImagePolicy = 0;
UINT32 gRemovableMediaImagePolicy = 0;
UINT32 gFixedMediaImagePolicy = 0;
UINT8 SecureBootSwitch = 0;
void* gSignatureService = nullptr;

EFI_STATUS SecureBootVerifyHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  return EFI_SUCCESS;
}
