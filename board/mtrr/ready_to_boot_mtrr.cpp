#include "board/mtrr/ready_to_boot_mtrr.h"

VOID EFIAPI OnReadyToBootMtrr(EFI_EVENT, VOID*) {}
