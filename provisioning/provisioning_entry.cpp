// Entry of KavrelBootDxe: refuses firmware older than UEFI 2.0, runs the constructor sequence and
// the main routine, and closes the constructor's event when the main routine fails.
#include "provisioning/provisioning_lifecycle.h"
#include "support/frame/constructors.h"
#include "support/frame/entry_point.h"
#include "support/frame/globals.h"

extern "C" EFI_STATUS EFIAPI EntryPoint(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  if (systemTable == nullptr || systemTable->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION)
    return EFI_INCOMPATIBLE_VERSION;
  EFI_STATUS status =
      RunConstructors(imageHandle, systemTable, {ProvisioningConstructorStep, DxeServicesLookup::BeforeDriverSteps});
  if (EFI_ERROR(status)) return status;
  status = DriverMain(imageHandle, systemTable);
  if (EFI_ERROR(status) && gProvisioningConstructorEvent != nullptr) {
    gBootServices->CloseEvent(gProvisioningConstructorEvent);
    gProvisioningConstructorEvent = nullptr;
  }
  return status;
}
