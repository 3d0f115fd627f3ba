// Building and publishing the table at ready to boot.
#include "board/phat/phat_initialize.h"

VOID EFIAPI OnPhatReadyToBoot(EFI_EVENT, VOID*) {}
