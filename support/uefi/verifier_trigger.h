// VerifierTriggerProtocol: installed by the platform once the Secure Boot settings and the
// signature service can be read. Only its installation matters; it has no members the security
// driver calls.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID VERIFIER_TRIGGER_PROTOCOL_GUID = {
    0x3aa83745, 0x9454, 0x4f7a, {0xa7, 0xc0, 0x90, 0xdb, 0xd0, 0x2f, 0xab, 0x8e}};
