// ProvisioningPolicyProtocol: published by the platform; its interface pointer addresses a
// 13-byte policy block of which byte 7 holds the standing request flags.
#pragma once

#include "support/uefi/guid.h"

inline constexpr UINTN PROVISIONING_POLICY_SIZE = 13;
inline constexpr UINTN PROVISIONING_POLICY_FLAGS_OFFSET = 7;  // PROVISIONING_REQUEST_FLAGS

inline constexpr EFI_GUID PROVISIONING_POLICY_PROTOCOL_GUID = Guid("45de9920-cd54-446a-a03c-22e6fbb451e4");
