// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL: the console output of the system table.
#pragma once

#include "support/uefi/guid.h"

struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;       // number of text modes
  INT32 Mode;          // current text mode
  INT32 Attribute;     // current foreground / background attribute
  INT32 CursorColumn;  // cursor position
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, Attribute) == 8 &&
              offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
using EFI_TEXT_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_TEXT_STRING = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
using EFI_TEXT_TEST_STRING = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
using EFI_TEXT_QUERY_MODE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns,
                                                UINTN* Rows);
using EFI_TEXT_SET_MODE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber);
using EFI_TEXT_SET_ATTRIBUTE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
using EFI_TEXT_CLEAR_SCREEN = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
using EFI_TEXT_SET_CURSOR_POSITION = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                                         UINTN Row);
using EFI_TEXT_ENABLE_CURSOR = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;                            // resets the output device
  EFI_TEXT_STRING OutputString;                    // writes a string at the cursor
  EFI_TEXT_TEST_STRING TestString;                 // checks that a string can be shown
  EFI_TEXT_QUERY_MODE QueryMode;                   // columns and rows of a text mode
  EFI_TEXT_SET_MODE SetMode;                       // selects a text mode
  EFI_TEXT_SET_ATTRIBUTE SetAttribute;             // sets foreground and background colours
  EFI_TEXT_CLEAR_SCREEN ClearScreen;               // clears the screen
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;  // moves the cursor
  EFI_TEXT_ENABLE_CURSOR EnableCursor;             // shows or hides the cursor
  SIMPLE_TEXT_OUTPUT_MODE* Mode;                   // the current mode data
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode) == 24 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetMode) == 32 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 40 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 48 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 72);

inline constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = Guid("387477c2-69c7-11d2-8e39-00a0c969723b");
