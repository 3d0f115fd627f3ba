// The clean-up of a provisioning request at the next ready-to-boot signal.
#pragma once

#include "provisioning/load_option_store.h"
#include "support/uefi/boot_services.h"

// Puts the saved display modes back (TPL_NOTIFY, so before the option is removed).
VOID EFIAPI RestoreDisplayOnReadyToBoot(EFI_EVENT event, VOID* context);
// Removes the first provisioning option of "SysPrepOrder" (TPL_CALLBACK).
VOID EFIAPI RemoveOptionOnReadyToBoot(EFI_EVENT event, VOID* context);

// The first record, in order, whose description begins with "KavrelBoot"; null when none.
const LoadOptionRecord* FindProvisioningOption(const LoadOptionRecord* records, UINTN count);
// Removes the first provisioning option of "SysPrepOrder": EFI_SUCCESS when there is none, else
// the removal's status.
EFI_STATUS RemoveProvisioningOption();
