// VerifierTriggerProtocol: installed by the platform once the Secure Boot settings and the
// signature service can be read. Only its installation matters; it has no members the security
// driver calls.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID VERIFIER_TRIGGER_PROTOCOL_GUID = Guid("3aa83745-9454-4f7a-a7c0-90dbd02fab8e");
