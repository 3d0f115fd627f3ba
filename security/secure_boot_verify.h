// Secure Boot verification of external images: the settings read when verification is armed and
// the handler the registry calls.
#pragma once

#include "security/authenticode_digest.h"
#include "security/security_handlers.h"
#include "support/uefi/signature_service.h"

inline constexpr UINT32 kSecureBootVerifyMask = SEC_OP_NEEDS_IMAGE | SEC_OP_VERIFY;

// Signature service located when verification is armed.
inline constexpr EFI_GUID kSignatureServiceProtocolGuid = SIGNATURE_SERVICE_PROTOCOL_GUID;

// Where the "db" certificate that admitted the last admitted image lies: {u32 offset of its
// EFI_SIGNATURE_DATA in the "db" data, u32 SignatureSize of its list}.
inline constexpr EFI_GUID kDbMatchRecordGuid = Guid("6683d10c-cf6e-4914-b5b4-ab8ed7370ed7");

// Image policies: admitted without a check, or refused unless verification admits it.
inline constexpr UINT32 POLICY_NO_CHECK = 0;
inline constexpr UINT32 POLICY_DENY_ON_FAILURE = 4;
// Policies by image origin; the arming fixes all three.
inline constexpr UINT32 kImagePolicyArmed = POLICY_DENY_ON_FAILURE;
extern UINT32 gOptionRomImagePolicy;
extern UINT32 gRemovableMediaImagePolicy;
extern UINT32 gFixedMediaImagePolicy;
// First byte of the "SecureBoot" variable when armed; 1 (on) when it cannot be read.
extern UINT8 SecureBootSwitch;

// Verifies an image against the Secure Boot databases: EFI_SUCCESS or EFI_ACCESS_DENIED (always
// EFI_SUCCESS in audit mode). Refusals, and in audit mode every step, are recorded in the image
// execution information table.
EFI_STATUS SecureBootVerifyHandler(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, void* fileBuffer,
                                   UINTN fileSize, BOOLEAN bootPolicy);

// Settings back to their load-time values (tests start the driver code more than once).
void ResetSecureBootVerify();
