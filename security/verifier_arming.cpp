// Every installation of the trigger protocol re-reads the settings and adds one more registration
// of the verification handler; the trigger event is never closed.
#include "security/verifier_arming.h"

#include "security/secure_boot_verify.h"
#include "security/security_handlers.h"
#include "support/frame/globals.h"
#include "support/frame/pool.h"
#include "support/frame/variables.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/verifier_trigger.h"

namespace {

EFI_EVENT gTriggerEvent = nullptr;
void* gTriggerRegistration = nullptr;

}  // namespace

VOID EFIAPI ArmSecureBootVerification(EFI_EVENT, VOID*) {
  gOptionRomImagePolicy = kImagePolicyArmed;
  gRemovableMediaImagePolicy = kImagePolicyArmed;
  gFixedMediaImagePolicy = kImagePolicyArmed;

  void* data = nullptr;
  UINTN size = 0;
  SecureBootSwitch = 1;  // on, unless the variable says otherwise
  if (!EFI_ERROR(GetVariableAlloc(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &data, &size)) && data != nullptr && size != 0)
    SecureBootSwitch = *static_cast<const UINT8*>(data);
  if (data != nullptr) FreePool(data);

  void* service = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&kSignatureServiceProtocolGuid, nullptr, &service))) service = nullptr;
  gSignatureService = static_cast<SIGNATURE_SERVICE_PROTOCOL*>(service);

  // Status not examined: the first arming finds room among the 16 entries the start-up
  // registrations made, so only a re-arming can fail here, with verification armed already.
  AddSecurityHandler(SecureBootVerifyHandler, kSecureBootVerifyMask);
}

void RegisterVerifierTrigger() {
  // Statuses not examined: without the event verification is never armed.
  gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ArmSecureBootVerification, nullptr, &gTriggerEvent);
  gBootServices->RegisterProtocolNotify(&VERIFIER_TRIGGER_PROTOCOL_GUID, gTriggerEvent, &gTriggerRegistration);
}

void UnregisterVerifierTrigger() {
  // Closing the event also ends its protocol-notify registration.
  if (gTriggerEvent != nullptr) gBootServices->CloseEvent(gTriggerEvent);
  gTriggerEvent = nullptr;
  gTriggerRegistration = nullptr;
}
