// The provisioning policy: another driver publishes a 13-byte block as the interface of
// ProvisioningPolicyProtocol; the driver keeps its own copy and reads only the request flags.
#include "provisioning/provisioning_policy.h"

#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/uefi/provisioning_policy_protocol.h"

UINT8* gProvisioningPolicy = nullptr;

VOID EFIAPI OnPolicyProtocol(EFI_EVENT, VOID*) {
  void* policy = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&PROVISIONING_POLICY_PROTOCOL_GUID, nullptr, &policy)) ||
      policy == nullptr)
    return;
  // Every run takes a fresh copy, so a reinstalled policy replaces the flags; the older copy is
  // freed once the new one is in place.
  UINT8* copy = static_cast<UINT8*>(PoolAllocZeroed(PROVISIONING_POLICY_SIZE));
  if (copy == nullptr) return;
  CopyBytes(copy, policy, PROVISIONING_POLICY_SIZE);
  UINT8* previous = gProvisioningPolicy;
  gProvisioningPolicy = copy;
  if (previous != nullptr) FreePool(previous);
}

UINT8 PolicyRequestFlags() {
  return gProvisioningPolicy != nullptr ? gProvisioningPolicy[PROVISIONING_POLICY_FLAGS_OFFSET] : 0;
}
