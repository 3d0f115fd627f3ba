// Start-up of KavrelBootDxe.
#pragma once

#include "support/uefi/system_table.h"

// The policy notification event, created by the constructor step when the policy protocol is
// not installed yet; closed again by the entry glue when the main routine fails.
extern EFI_EVENT gProvisioningConstructorEvent;

// HOB that earlier phases may leave for this driver; looked up, its contents are not used.
inline constexpr EFI_GUID kProvisioningHobGuid = Guid("8c7340ea-de8b-4e06-a478-ec8b62d70a8b");

EFI_STATUS ProvisioningConstructorStep(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
