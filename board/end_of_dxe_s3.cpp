#include "board/end_of_dxe_s3.h"

EFI_EVENT gEndOfDxeEvent = nullptr;

VOID EFIAPI RecordS3BootScriptFixups(EFI_EVENT, VOID*) {}
