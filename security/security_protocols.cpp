// The two entry points the core calls: deferral of external images first, then one pass over the
// handler registry.
#include "security/security_protocols.h"

#include "security/deferred_images.h"
#include "security/image_origin.h"
#include "security/security_handlers.h"
#include "support/frame/globals.h"

const EFI_SECURITY_ARCH_PROTOCOL gSecurityArch = {FileAuthenticationState};
const EFI_SECURITY2_ARCH_PROTOCOL gSecurity2Arch = {FileAuthentication};

namespace {

// Every operation of the file and no-file groups except the authentication-status judgement.
constexpr UINT32 kFileAuthenticationOperations = SEC_OP_VERIFY | SEC_OP_DEFER | SEC_OP_MEASURE | SEC_OP_CONNECT;

EFI_HANDLE gSecurityHandle = nullptr;

}  // namespace

EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     VOID* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  const bool external = FileBuffer != nullptr && (File == nullptr || ClassifyImageOrigin(File) != IMAGE_ORIGIN_FV);
  if (external) {
    const EFI_STATUS status = DeferImageIfEarly(File, BootPolicy);
    if (EFI_ERROR(status)) return status;
  }
  // Handlers always see authentication status 0 here.
  const EFI_STATUS status =
      RunSecurityHandlers(kFileAuthenticationOperations, 0, File, FileBuffer, FileSize, BootPolicy);
  // Only an image the whole pass admits can run; a refused one leaves the ready-to-lock check alone.
  if (external && File != nullptr && !EFI_ERROR(status)) NoteExternalImageAdmitted();
  return status;
}

EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL*, UINT32 AuthenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL* File) {
  // Without a file image the pass refuses a null path itself (EFI_INVALID_PARAMETER).
  return RunSecurityHandlers(SEC_OP_AUTH_STATE, AuthenticationStatus, File, nullptr, 0, kFalse);
}

void InstallSecurityProtocols() {
  // The instances are constant; the core hands them out as they are. Status not examined: without
  // the protocols the core runs without security checks, which this driver cannot change.
  gBootServices->InstallMultipleProtocolInterfaces(
      &gSecurityHandle, &EFI_SECURITY2_ARCH_PROTOCOL_GUID, const_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(&gSecurity2Arch),
      &EFI_SECURITY_ARCH_PROTOCOL_GUID, const_cast<EFI_SECURITY_ARCH_PROTOCOL*>(&gSecurityArch), nullptr);
}

void ResetSecurityProtocols() { gSecurityHandle = nullptr; }
