/*
 * Signals readiness by installing an interface-less protocol on a fresh handle.
 */
#include "platform/services/verifier_trigger.h"

#include "platform/core/core.h"

namespace emu {

EFI_HANDLE InstallVerifierTrigger(Core& core) {
  return core.InstallProtocol(nullptr, VERIFIER_TRIGGER_PROTOCOL_GUID, nullptr);
}

}  // namespace emu
