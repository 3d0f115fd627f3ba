// The loader check: loads each driver image from the volume the application came from with the
// firmware's LoadImage, compares the loaded image with the file (relocation sites and section
// bytes), starts it with StartImage, and reports the status, whether the image stayed loaded and
// the protocols it published; three times: as the firmware offers (no HOB list, no DXE services
// table), with a HOB list of its own installed, and with a DXE services table of its own beside
// that. Every result is a line on the console starting with "loader-check:".
#pragma once

#include "support/uefi/system_table.h"
#include "tests/uboot/loader_check/sse_setup.h"

EFI_STATUS RunLoaderCheck(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable, const SseSetup& sse);
