// The driver's copy of the platform's provisioning policy block.
#pragma once

#include "support/uefi/boot_services.h"

// Pool copy of the 13-byte block, null until the policy protocol has been seen.
extern UINT8* gProvisioningPolicy;

// Takes a fresh copy of the block when the policy protocol is installed; also called directly
// with null arguments.
VOID EFIAPI OnPolicyProtocol(EFI_EVENT event, VOID* context);
// Byte 7 of the copy (the standing request flags), 0 without a copy.
UINT8 PolicyRequestFlags();
