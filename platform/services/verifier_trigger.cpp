#include "platform/services/verifier_trigger.h"

#include "platform/core/core.h"
#include "platform/text/published_guids.h"

namespace emu {

EFI_HANDLE InstallVerifierTrigger(Core& core) {
  return core.InstallProtocol(nullptr, published::VERIFIER_TRIGGER_PROTOCOL_GUID, nullptr);
}

}  // namespace emu
