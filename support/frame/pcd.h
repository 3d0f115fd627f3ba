// Access to platform configuration values through the two PCD protocols.
#pragma once

#include "support/uefi/pcd.h"

// Located on first use and cached; null when the platform has no such protocol.
TOKEN_PCD_PROTOCOL* LocateTokenPcd();
EFI_PCD_PROTOCOL* LocateGuidPcd();
void ResetPcdCaches();

// Checked accessors: EFI_NOT_FOUND when the protocol is missing, so a caller fails cleanly.
EFI_STATUS PcdGetBool(UINTN token, BOOLEAN* value);
EFI_STATUS PcdSetBool(UINTN token, BOOLEAN value);
EFI_STATUS PcdGet32Ex(const EFI_GUID* tokenSpace, UINTN token, UINT32* value);
