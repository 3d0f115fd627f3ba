// The board's setup variables, owned by the platform's setup component. This driver reads them
// and keeps a few of their bytes consistent with each other.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID kSetupVariableGuid = Guid("ec87d643-eba4-4bb5-a1e5-3f3e36b20da9");
inline constexpr const CHAR16* kSetupVariableName = u"Setup";
inline constexpr UINTN kSetupVariableSize = 5916;
inline constexpr UINTN kSetupForcedFlagOffset = 2150;    // forced to 1 by the selector below
inline constexpr UINTN kSetupSaSelectorOffset = 2523;    // 3: the SaSetup flag is cleared
inline constexpr UINTN kSetupFlagSelectorOffset = 2782;  // selector for the flag at 2150
inline constexpr UINT8 kSetupSaSelectorClearsFlag = 3;
inline constexpr UINT8 kSetupFlagSelectorByCmos = 2;  // the flag follows the CMOS switch

inline constexpr EFI_GUID kSaSetupVariableGuid = Guid("72c5e28c-7783-43a1-8767-fad73fccafa4");
inline constexpr const CHAR16* kSaSetupVariableName = u"SaSetup";
inline constexpr UINTN kSaSetupVariableSize = 1271;
inline constexpr UINTN kSaSetupDmaProtectionOffset = 125;  // 0 = DMA protection disabled
inline constexpr UINTN kSaSetupClearedFlagOffset = 194;

// Left by the earlier phase when "Setup" is to be written back once as it is.
inline constexpr EFI_GUID kSetupRewriteHobGuid = Guid("74a81eaa-033c-4783-be2b-848574a697b7");

// CMOS switch (extended bank) consulted for the flag at Setup offset 2150.
inline constexpr UINT8 kSetupCmosSwitchIndex = 0xF2;

// Watches for the end of PCI enumeration (aperture set-up), rewrites "Setup" when the rewrite HOB
// asks for it, and reconciles the flag bytes of "Setup" and "SaSetup".
void AdjustSetupVariables();
