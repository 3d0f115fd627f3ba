// EFI_SECURITY_ARCH_PROTOCOL and EFI_SECURITY2_ARCH_PROTOCOL of ImageSecurityDxe.
#pragma once

#include "support/uefi/security_arch.h"

extern const EFI_SECURITY_ARCH_PROTOCOL gSecurityArch;
extern const EFI_SECURITY2_ARCH_PROTOCOL gSecurity2Arch;

// Before loading an image (FileBuffer set) or connecting drivers to File (FileBuffer null).
EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     VOID* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
// A file judged by the authentication status the core reports for it.
EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL* This, UINT32 AuthenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL* File);

// Installs both protocols together on one new handle.
void InstallSecurityProtocols();
// Forgets the handle (tests start the driver code more than once in one process).
void ResetSecurityProtocols();
