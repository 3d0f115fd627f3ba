// EFI_SIMPLE_TEXT_INPUT_PROTOCOL: the console input of the system table.
#pragma once

#include "support/uefi/guid.h"

struct EFI_INPUT_KEY {
  UINT16 ScanCode;     // scan code of a special key, 0 for a printable one
  CHAR16 UnicodeChar;  // the character, 0 for a special key
};
static_assert(sizeof(EFI_INPUT_KEY) == 4 && offsetof(EFI_INPUT_KEY, UnicodeChar) == 2);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
using EFI_INPUT_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_INPUT_READ_KEY = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;             // resets the input device
  EFI_INPUT_READ_KEY ReadKeyStroke;  // reads the next keystroke, EFI_NOT_READY when none
  EFI_EVENT WaitForKey;              // event signalled while a key is available
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 8 &&
              offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 16);

inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = Guid("387477c1-69c7-11d2-8e39-00a0c969723b");
