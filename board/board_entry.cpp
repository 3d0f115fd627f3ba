// Entry of BoardPlatformDxe: the frame's constructor sequence, then the main routine, whose
// status is the image's.
#include "board/board_constructors.h"
#include "support/frame/constructors.h"
#include "support/frame/entry_point.h"

extern "C" EFI_STATUS EFIAPI EntryPoint(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  // The board looks up the DXE services table as its last constructor step.
  const EFI_STATUS status =
      RunConstructors(imageHandle, systemTable, {BoardConstructorSteps, DxeServicesLookup::AfterDriverSteps});
  if (EFI_ERROR(status)) return status;
  return DriverMain(imageHandle, systemTable);
}
