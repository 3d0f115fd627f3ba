// At the end of DXE the SMI-enable register and the PM1 status register are put into the boot
// script, so that a resume from S3 brings them back to a known state before the OS runs.
#include "board/end_of_dxe_s3.h"

#include "board/board_constructors.h"
#include "support/frame/globals.h"
#include "support/hw.h"

EFI_EVENT gEndOfDxeEvent = nullptr;

namespace {
bool gS3FixupsRecorded = false;
}  // namespace

VOID EFIAPI RecordS3BootScriptFixups(EFI_EVENT event, VOID*) {
  gBootServices->CloseEvent(event);
  if (gS3FixupsRecorded) return;
  // Without the save-state protocol there is no boot script to add to.
  if (gS3SaveState == nullptr) return;

  const UINT32 smiEnable = IoRead32(kAcpiSmiEnablePort) & kSmiEnableResumeMask;
  const UINT16 pmStatus = kAcpiPmStatusResumeValue;
  // Statuses not examined: an entry the script refuses is simply not replayed on resume.
  gS3SaveState->Write(gS3SaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint32,
                      static_cast<UINT64>(kAcpiSmiEnablePort), static_cast<UINTN>(1), &smiEnable);
  gS3SaveState->Write(gS3SaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint16,
                      static_cast<UINT64>(kAcpiPm1StatusPort), static_cast<UINTN>(1), &pmStatus);
  gS3FixupsRecorded = true;
}
