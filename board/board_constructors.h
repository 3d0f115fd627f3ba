// The constructor steps of BoardPlatformDxe.
#pragma once

#include "support/uefi/s3_save_state.h"
#include "support/uefi/system_table.h"

// Located during start-up; the end-of-DXE boot-script fix-ups write through it.
extern EFI_S3_SAVE_STATE_PROTOCOL* gS3SaveState;

// The driver's start-up work before its main routine: the S3 save-state protocol, the watches of
// the firmware version collectors, the SMBIOS records handed over in HOBs and the PHAT
// registrations. The frame looks up the DXE services table right after these.
EFI_STATUS BoardConstructorSteps(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
