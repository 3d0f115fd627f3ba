// The memory reserved for the board's hardware error record, kept usable at runtime: its pointer
// follows the operating system's virtual address map.
#include "board/phat/phat.h"
#include "board/phat/phat_initialize.h"
#include "support/frame/globals.h"

UINT8* gReservedBoardErrorRecord = nullptr;
UINTN gReservedBoardErrorRecordSize = 0;

VOID EFIAPI OnPhatVirtualAddressChange(EFI_EVENT, VOID*) {
  // Status not examined: a reserve already used and released is null and stays null.
  gRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID**>(&gReservedBoardErrorRecord));
}
