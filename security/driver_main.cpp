// Main routine of ImageSecurityDxe: the security protocols, the deferred-image-load protocol and
// the end-of-DXE and ready-to-lock notifications. Nothing here can fail the driver.
#include "security/deferred_images.h"
#include "security/security_protocols.h"
#include "support/frame/entry_point.h"

EFI_STATUS DriverMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  InstallSecurityProtocols();
  StartDeferredImageLoad();
  return EFI_SUCCESS;
}
