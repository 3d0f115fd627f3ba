#include "board/aperture_write_combining.h"

VOID EFIAPI SetApertureWriteCombining(EFI_EVENT, VOID*) {}
