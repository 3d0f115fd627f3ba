// The MTRR update of every processor before boot.
#pragma once

#include "support/uefi/boot_services.h"

// Ready-to-boot notification: reprograms the variable MTRRs of all processors.
VOID EFIAPI OnReadyToBootMtrr(EFI_EVENT event, VOID* context);
