// VerifierTriggerProtocol: the platform installs it once the Secure Boot settings and the
// signature service can be read.
#pragma once

#include "support/uefi/verifier_trigger.h"

namespace emu {

class Core;

// A new handle with the trigger protocol (a null interface: only the installation matters).
EFI_HANDLE InstallVerifierTrigger(Core& core);

}  // namespace emu
