// The platform's provisioning policy: a 13-byte block published as the interface of
// ProvisioningPolicyProtocol. Byte 7 holds the standing request flags; the other bytes are this
// platform's own (a signature "KPOL", a version, and reserved zeros).
#pragma once

#include <array>
#include <cstdint>

#include "support/uefi/provisioning_policy_protocol.h"

namespace emu {

class Core;

using ProvisioningPolicyBlock = std::array<uint8_t, PROVISIONING_POLICY_SIZE>;

// The block of this platform with the given request flags in byte 7.
ProvisioningPolicyBlock MakeProvisioningPolicy(uint8_t requestFlags);

// Installs a copy of the block (platform memory) on a new handle; the handle.
EFI_HANDLE InstallProvisioningPolicy(Core& core, const ProvisioningPolicyBlock& block);
// Replaces the installed block with a new copy (ReinstallProtocolInterface, so watchers are
// told); false when no policy is installed.
bool ReplaceProvisioningPolicy(Core& core, const ProvisioningPolicyBlock& block);
// Uninstalls the policy; false when none is installed.
bool UninstallProvisioningPolicy(Core& core);

}  // namespace emu
