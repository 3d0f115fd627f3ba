// The provisioning request: the option is (re)created at the front of "SysPrepOrder", a services
// protocol instance is installed for the application, the clean-up is armed for the next ready to
// boot, and a restricting request also takes away the firmware user interface from the operating
// system, empties console input and sets the platform's restriction boolean.
#include "provisioning/provisioning_request.h"

#include "provisioning/console_input.h"
#include "provisioning/load_option_store.h"
#include "provisioning/provisioning_option.h"
#include "provisioning/provisioning_services.h"
#include "provisioning/ready_to_boot_cleanup.h"
#include "support/frame/events.h"
#include "support/frame/globals.h"
#include "support/frame/pcd.h"
#include "support/uefi/runtime_services.h"

UINT8 gProvisioningRequestValue = 0;

namespace {

constexpr CHAR16 kOsIndicationsSupportedName[] = u"OsIndicationsSupported";
constexpr EFI_VARIABLE_ATTRIBUTES kOsIndicationsSupportedAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

void HideFirmwareUserInterface() {
  UINT64 indications = 0;
  UINTN size = sizeof indications;
  // A missing or unreadable variable counts as 0 and is not written.
  if (EFI_ERROR(gRuntimeServices->GetVariable(kOsIndicationsSupportedName, &EFI_GLOBAL_VARIABLE, nullptr, &size,
                                              &indications)))
    indications = 0;
  if ((indications & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0) return;
  indications &= ~EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  gRuntimeServices->SetVariable(kOsIndicationsSupportedName, &EFI_GLOBAL_VARIABLE, kOsIndicationsSupportedAttributes,
                                sizeof indications, &indications);
}

}  // namespace

BOOLEAN EFIAPI IsOptionRequested(UINT8 flags) { return (flags & REQUEST_CREATE_OPTION) != 0 ? kTrue : kFalse; }

VOID EFIAPI GetSupportedRequestFlags(UINT32* flags) {
  if (flags != nullptr) *flags |= PROVISIONING_SUPPORTED_REQUEST_FLAGS;
}

EFI_STATUS EFIAPI RequestProvisioningBoot(UINT32 enable, UINTN, UINT8 flags, UINT8 value) {
  gProvisioningRequestValue = value;
  if ((flags & REQUEST_CREATE_OPTION) == 0) return EFI_UNSUPPORTED;

  // Both clean-ups belong to the ready-to-boot group; the display one runs first.
  EFI_EVENT displayEvent = nullptr, optionEvent = nullptr;
  OnReadyToBoot(TPL_NOTIFY, RestoreDisplayOnReadyToBoot, nullptr, &displayEvent);
  const EFI_STATUS armed = OnReadyToBoot(TPL_CALLBACK, RemoveOptionOnReadyToBoot, nullptr, &optionEvent);

  gBootServices->Stall(kProvisioningRequestStallMicroseconds);

  EFI_STATUS optionStatus = armed;
  EFI_STATUS servicesStatus = EFI_UNSUPPORTED;
  if (!EFI_ERROR(armed)) {
    // Only the first provisioning option in the order is replaced; one that cannot be removed
    // leaves the request without a new option.
    optionStatus = RemoveProvisioningOption();
    if (!EFI_ERROR(optionStatus)) optionStatus = CreateProvisioningOption(enable);
    EFI_HANDLE servicesHandle = nullptr;
    servicesStatus = gBootServices->InstallMultipleProtocolInterfaces(
        &servicesHandle, &PROVISIONING_SERVICES_PROTOCOL_GUID, &gProvisioningServices, nullptr);
  }

  if ((flags & REQUEST_RESTRICT_PLATFORM) == 0) return EFI_ALREADY_STARTED;

  HideFirmwareUserInterface();
  const EFI_STATUS consoleStatus = DisableConsoleInput();
  if (TOKEN_PCD_PROTOCOL* pcd = LocateTokenPcd(); pcd != nullptr)
    pcd->SetBool(PROVISIONING_RESTRICTION_PCD_TOKEN, kTrue);  // status not examined: the run goes on without it

  if (EFI_ERROR(consoleStatus) || EFI_ERROR(optionStatus) || EFI_ERROR(servicesStatus)) return EFI_ABORTED;
  return EFI_SUCCESS;
}

const PROVISIONING_REQUEST_PROTOCOL gProvisioningRequest = {
    PROVISIONING_REQUEST_PROTOCOL_REVISION,
    IsOptionRequested,
    RequestProvisioningBoot,
    GetSupportedRequestFlags,
};
