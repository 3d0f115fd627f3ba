// ProvisioningServicesProtocol: services for the provisioning application. Its members take no
// arguments, not even an interface pointer.
#pragma once

#include "support/uefi/guid.h"

using PROVISIONING_IS_SERVICE_AVAILABLE = BOOLEAN(EFIAPI*)();
using PROVISIONING_GET_REQUEST_VALUE = BOOLEAN(EFIAPI*)();
using PROVISIONING_RESTORE_CONSOLE_INPUT = EFI_STATUS(EFIAPI*)();
using PROVISIONING_DISABLE_CONSOLE_INPUT = EFI_STATUS(EFIAPI*)();
using PROVISIONING_SET_DISPLAY = EFI_STATUS(EFIAPI*)();

struct PROVISIONING_SERVICES_PROTOCOL {
  UINT64 Revision;                                         // 3
  PROVISIONING_IS_SERVICE_AVAILABLE IsServiceAvailable;    // always TRUE
  PROVISIONING_GET_REQUEST_VALUE GetRequestValue;          // bit 0 of the latest request's value byte
  PROVISIONING_RESTORE_CONSOLE_INPUT RestoreConsoleInput;  // puts the saved "ConIn" back
  PROVISIONING_DISABLE_CONSOLE_INPUT DisableConsoleInput;  // saves "ConIn" and empties it
  PROVISIONING_SET_DISPLAY SetProvisioningDisplay;         // 800 x 600 graphics with an 80 x 25 console
};
static_assert(sizeof(PROVISIONING_SERVICES_PROTOCOL) == 48);
static_assert(offsetof(PROVISIONING_SERVICES_PROTOCOL, IsServiceAvailable) == 8 &&
              offsetof(PROVISIONING_SERVICES_PROTOCOL, GetRequestValue) == 16 &&
              offsetof(PROVISIONING_SERVICES_PROTOCOL, RestoreConsoleInput) == 24 &&
              offsetof(PROVISIONING_SERVICES_PROTOCOL, DisableConsoleInput) == 32 &&
              offsetof(PROVISIONING_SERVICES_PROTOCOL, SetProvisioningDisplay) == 40);

inline constexpr UINT64 PROVISIONING_SERVICES_PROTOCOL_REVISION = 3;

// Namespace of the volatile "KavrelToggleState" variable (one EFI_KEY_TOGGLE_STATE byte).
inline constexpr EFI_GUID PROVISIONING_TOGGLE_STATE_VARIABLE_GUID = Guid("1d5e9bbe-47bd-4c80-9956-938aad65dc7e");

inline constexpr EFI_GUID PROVISIONING_SERVICES_PROTOCOL_GUID = Guid("855a45b1-36b7-42c5-8997-ececf81a479c");
