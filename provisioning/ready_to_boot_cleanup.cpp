// At ready to boot the provisioning run is over: the display goes back to the modes saved before
// the switch and the provisioning option is removed, so that the next boot is an ordinary one.
#include "provisioning/ready_to_boot_cleanup.h"

#include "provisioning/display_mode.h"
#include "provisioning/provisioning_option.h"
#include "support/frame/globals.h"
#include "support/text_helpers.h"

const LoadOptionRecord* FindProvisioningOption(const LoadOptionRecord* records, UINTN count) {
  if (records == nullptr) return nullptr;
  for (UINTN i = 0; i < count; ++i)
    if (Utf16CompareN(records[i].Description, kProvisioningOptionDescription, kProvisioningOptionDescriptionLength) ==
        0)
      return &records[i];
  return nullptr;
}

EFI_STATUS RemoveProvisioningOption() {
  UINTN count = 0;
  LoadOptionRecord* records = CollectLoadOptions(&count);
  EFI_STATUS status = EFI_SUCCESS;
  if (const LoadOptionRecord* option = FindProvisioningOption(records, count); option != nullptr)
    status = RemoveLoadOption(option->Number, LoadOptionKindSysPrep);
  ReleaseLoadOptionRecords(records, count);
  return status;
}

VOID EFIAPI RestoreDisplayOnReadyToBoot(EFI_EVENT event, VOID*) {
  RestoreDisplayMode();  // a display that cannot go back keeps the provisioning mode
  gBootServices->CloseEvent(event);
}

VOID EFIAPI RemoveOptionOnReadyToBoot(EFI_EVENT event, VOID*) {
  (void)RemoveProvisioningOption();  // a failure leaves it for the next request
  gBootServices->CloseEvent(event);
}
