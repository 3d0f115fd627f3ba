// ProvisioningPolicyProtocol: published by the platform; its interface pointer addresses a
// 13-byte policy block of which byte 7 holds the standing request flags.
#pragma once

#include "support/uefi/guid.h"

inline constexpr UINTN PROVISIONING_POLICY_SIZE = 13;
inline constexpr UINTN PROVISIONING_POLICY_FLAGS_OFFSET = 7;  // PROVISIONING_REQUEST_FLAGS

inline constexpr EFI_GUID PROVISIONING_POLICY_PROTOCOL_GUID = {
    0x45de9920, 0xcd54, 0x446a, {0xa0, 0x3c, 0x22, 0xe6, 0xfb, 0xb4, 0x51, 0xe4}};
