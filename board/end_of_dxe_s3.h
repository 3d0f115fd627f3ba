// The S3 boot-script entries recorded at the end of DXE.
#pragma once

#include "support/uefi/boot_services.h"
#include "support/board_memory_map.h"

// SMI sources left off on resume: bits 3, 6, 14 and 17 of the SMI-enable register.
inline constexpr UINT32 kSmiEnableResumeMask = 0xFFFDBFB7;
// Written to the PM1 status register on resume (bit 4 cleared by writing one).
inline constexpr UINT16 kAcpiPmStatusResumeValue = 0x0010;

// The end-of-DXE event; shared with the security-configuration measurement, whose registration
// comes second and keeps its handle here.
extern EFI_EVENT gEndOfDxeEvent;

// End-of-DXE notification: records the resume fix-ups of the ACPI power-management block.
VOID EFIAPI RecordS3BootScriptFixups(EFI_EVENT event, VOID* context);
