// Texts of the UEFI status codes, as printed by the "%r" conversion of the print engine.
// Fixed-size slots of NUL-terminated 8-bit text.
#pragma once

#include "support/uefi/base.h"

inline constexpr UINTN kWarningStatusNameCount = 6;  // statuses 0 (success) to 5
inline constexpr UINTN kWarningStatusNameSize = 25;  // bytes per slot, NUL included
inline constexpr UINTN kErrorStatusNameCount = 33;   // error numbers 1 to 33
inline constexpr UINTN kErrorStatusNameSize = 21;    // bytes per slot, NUL included

// Indexed by the status value 0 to 5.
extern const CHAR8 WarningStatusNames[kWarningStatusNameCount][kWarningStatusNameSize];
// Indexed by the error number minus 1: slot 0 is error 1 (EFI_LOAD_ERROR), slot 32 error 33.
extern const CHAR8 ErrorStatusNames[kErrorStatusNameCount][kErrorStatusNameSize];
