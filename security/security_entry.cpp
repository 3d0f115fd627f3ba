// Entry of ImageSecurityDxe: the frame's constructor sequence (DXE services first), the main
// routine, and the destructor steps when the main routine fails.
#include "security/security_lifecycle.h"
#include "support/frame/constructors.h"
#include "support/frame/entry_point.h"

extern "C" EFI_STATUS EFIAPI EntryPoint(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  EFI_STATUS status =
      RunConstructors(imageHandle, systemTable, {SecurityConstructorSteps, DxeServicesLookup::BeforeDriverSteps});
  if (EFI_ERROR(status)) return status;
  status = DriverMain(imageHandle, systemTable);
  if (EFI_ERROR(status)) SecurityDestructorSteps(imageHandle, systemTable);
  return status;
}
