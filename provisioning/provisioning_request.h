// ProvisioningRequestProtocol: the request for a provisioning boot.
#pragma once

#include "support/uefi/boot_services.h"
#include "support/uefi/provisioning_request_protocol.h"

extern const PROVISIONING_REQUEST_PROTOCOL gProvisioningRequest;
// The value argument of the latest RequestProvisioningBoot call.
extern UINT8 gProvisioningRequestValue;

BOOLEAN EFIAPI IsOptionRequested(UINT8 flags);
EFI_STATUS EFIAPI RequestProvisioningBoot(UINT32 enable, UINTN reserved, UINT8 flags, UINT8 value);
VOID EFIAPI GetSupportedRequestFlags(UINT32* flags);

// How long a request waits after arming its ready-to-boot clean-up, in microseconds.
inline constexpr UINTN kProvisioningRequestStallMicroseconds = 100000;
