// Start-up of KavrelBootDxe.
#pragma once

#include "support/uefi/system_table.h"

// The policy notification event, created by the constructor step when the policy protocol is
// not installed yet; closed again by the entry glue when the main routine fails.
extern EFI_EVENT gProvisioningConstructorEvent;

// HOB that earlier phases may leave for this driver; looked up, its contents are not used.
inline constexpr EFI_GUID kProvisioningHobGuid = {
    0x8c7340ea, 0xde8b, 0x4e06, {0xa4, 0x78, 0xec, 0x8b, 0x62, 0xd7, 0x0a, 0x8b}};

EFI_STATUS ProvisioningConstructorStep(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
