// The memory reserved for the board's hardware error record, kept usable at runtime.
#include "board/phat/phat_initialize.h"

VOID EFIAPI OnPhatVirtualAddressChange(EFI_EVENT, VOID*) {}
