// The display of the provisioning run: 800 x 600 graphics with an 80 x 25 text console, and the
// modes saved before the switch put back at ready to boot.
#pragma once

#include "support/uefi/base.h"

inline constexpr UINT32 kProvisioningHorizontalResolution = 800;
inline constexpr UINT32 kProvisioningVerticalResolution = 600;
inline constexpr UINTN kProvisioningTextColumns = 80;
inline constexpr UINTN kProvisioningTextRows = 25;

struct SavedDisplay {
  UINT32 GraphicsMode;
  INT32 TextMode;
  INT32 TextAttribute;
  BOOLEAN Saved;  // set by the first successful save, never cleared
};
extern SavedDisplay gSavedDisplay;

// SaveDisplayMode (status ignored), then SetDisplayMode.
EFI_STATUS SetProvisioningDisplay();
EFI_STATUS SaveDisplayMode();
EFI_STATUS RestoreDisplayMode();
EFI_STATUS SetDisplayMode();
