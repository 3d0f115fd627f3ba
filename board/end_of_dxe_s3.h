// The S3 boot-script entries recorded at the end of DXE.
#pragma once

#include "support/uefi/boot_services.h"

// The end-of-DXE event; shared with the security-configuration measurement, whose registration
// comes second and keeps its handle here.
extern EFI_EVENT gEndOfDxeEvent;

// End-of-DXE notification: records the resume fix-ups of the ACPI power-management block.
VOID EFIAPI RecordS3BootScriptFixups(EFI_EVENT event, VOID* context);
