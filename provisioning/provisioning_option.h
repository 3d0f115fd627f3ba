// The provisioning option: the provisioning application of the firmware volumes registered as a
// hidden system-preparation load option at the front of "SysPrepOrder".
#pragma once

#include "support/uefi/load_option.h"
#include "support/uefi/provisioning_request_protocol.h"

// Description of the option; an option whose description begins with it is a provisioning option.
inline constexpr CHAR16 kProvisioningOptionDescription[] = u"KavrelBoot";
inline constexpr UINTN kProvisioningOptionDescriptionLength =
    sizeof(kProvisioningOptionDescription) / sizeof(CHAR16) - 1;
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES kProvisioningOptionAttributes =
    LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT | LOAD_OPTION_HIDDEN;

// EFI_NOT_FOUND for an enable of 0 and when no volume holds the application; otherwise the
// store's status.
EFI_STATUS CreateProvisioningOption(UINT32 enable);
