// Console input of the provisioning run: "ConIn" emptied and put back, and the keyboards' toggle
// state kept in "KavrelToggleState".
#pragma once

#include "support/uefi/provisioning_services_protocol.h"

// Volatile variable holding the toggle state read from the USB keyboards.
inline constexpr CHAR16 kKavrelToggleStateName[] = u"KavrelToggleState";

// Saves "ConIn" (a missing one saves nothing) and sets it to the lone end node.
EFI_STATUS DisableConsoleInput();
// EFI_NOT_FOUND when nothing is saved; otherwise records the toggle state and writes the saved
// "ConIn" back.
EFI_STATUS RestoreConsoleInput();
void SaveKeyboardToggleState();

// The saved copy, for tests.
struct SavedConsoleInput {
  void* Data;
  UINTN Size;
};
extern SavedConsoleInput gSavedConsoleInput;
