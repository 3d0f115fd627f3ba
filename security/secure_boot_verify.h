// Secure Boot verification of external images: the settings read when verification is armed and
// the handler the registry calls.
#pragma once

#include "security/security_handlers.h"

inline constexpr UINT32 kSecureBootVerifyMask = SEC_OP_NEEDS_IMAGE | SEC_OP_VERIFY;

// Signature service located when verification is armed.
inline constexpr EFI_GUID kSignatureServiceProtocolGuid = {
    0x5f87ba17, 0x957d, 0x433d, {0x9e, 0x15, 0xc0, 0xe7, 0xc8, 0x79, 0x88, 0x99}};

// Policies by image origin; the arming fixes all three.
inline constexpr UINT32 kImagePolicyArmed = 4;
extern UINT32 gOptionRomImagePolicy;
extern UINT32 gRemovableMediaImagePolicy;
extern UINT32 gFixedMediaImagePolicy;
// First byte of the "SecureBoot" variable when armed; 1 (on) when it cannot be read.
extern UINT8 SecureBootSwitch;
// The signature service, or null when it was not there at arming time.
extern void* gSignatureService;

// Verifies an image against the Secure Boot databases. Until verification is built it admits
// every image.
EFI_STATUS SecureBootVerifyHandler(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file,
                                   void* fileBuffer, UINTN fileSize, BOOLEAN bootPolicy);
