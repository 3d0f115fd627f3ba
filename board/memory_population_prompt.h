// The console prompt shown when the memory modules are fitted in a way the board does not support.
#pragma once

#include "support/uefi/boot_services.h"

// Token PCD boolean: TRUE when the earlier phase found the memory population invalid.
inline constexpr UINTN kPcdInvalidMemoryPopulation = 502;

// Runs when the all-drivers-connected protocol is installed (the consoles are usable then).
VOID EFIAPI MemoryPopulationPrompt(EFI_EVENT event, VOID* context);
