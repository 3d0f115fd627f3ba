// The constructor step of KavrelBootDxe: the policy is copied at once when its protocol is
// already installed, otherwise as soon as it is.
#include "provisioning/provisioning_lifecycle.h"

#include "provisioning/provisioning_policy.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/uefi/provisioning_policy_protocol.h"

EFI_EVENT gProvisioningConstructorEvent = nullptr;

EFI_STATUS ProvisioningConstructorStep(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The earlier phases' HOB for this driver carries nothing it uses; the policy comes from the
  // protocol alone.
  (void)FindGuidHob(&kProvisioningHobGuid);

  void* policy = nullptr;
  if (!EFI_ERROR(gBootServices->LocateProtocol(&PROVISIONING_POLICY_PROTOCOL_GUID, nullptr, &policy))) {
    OnPolicyProtocol(nullptr, nullptr);
    return EFI_SUCCESS;
  }
  // The event stays armed for every later installation and is not signalled now; statuses not
  // examined: without the notification the driver runs with no policy flags.
  void* registration = nullptr;
  gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPolicyProtocol, nullptr,
                             &gProvisioningConstructorEvent);
  if (gProvisioningConstructorEvent != nullptr)
    gBootServices->RegisterProtocolNotify(&PROVISIONING_POLICY_PROTOCOL_GUID, gProvisioningConstructorEvent,
                                          &registration);
  return EFI_SUCCESS;
}
