// EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL: keyboard input with shift and toggle state.
#pragma once

#include "support/uefi/simple_text_input.h"

using EFI_KEY_TOGGLE_STATE = UINT8;

// Toggle-state bits.
inline constexpr EFI_KEY_TOGGLE_STATE EFI_SCROLL_LOCK_ACTIVE = 0x01;
inline constexpr EFI_KEY_TOGGLE_STATE EFI_NUM_LOCK_ACTIVE = 0x02;
inline constexpr EFI_KEY_TOGGLE_STATE EFI_CAPS_LOCK_ACTIVE = 0x04;
inline constexpr EFI_KEY_TOGGLE_STATE EFI_KEY_STATE_EXPOSED = 0x40;   // partial keystrokes are reported
inline constexpr EFI_KEY_TOGGLE_STATE EFI_TOGGLE_STATE_VALID = 0x80;  // the other bits are meaningful

// Shift-state bits.
inline constexpr UINT32 EFI_SHIFT_STATE_VALID = 0x80000000;

struct EFI_KEY_STATE {
  UINT32 KeyShiftState;                 // shift, control, alt, logo, menu and sys-request keys held
  EFI_KEY_TOGGLE_STATE KeyToggleState;  // scroll, num and caps lock, exposed mode
};
static_assert(sizeof(EFI_KEY_STATE) == 8 && offsetof(EFI_KEY_STATE, KeyToggleState) == 4);

struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;       // the keystroke
  EFI_KEY_STATE KeyState;  // shift and toggle state when it was read
};
static_assert(sizeof(EFI_KEY_DATA) == 12 && offsetof(EFI_KEY_DATA, KeyState) == 4);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;
using EFI_INPUT_RESET_EX = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, BOOLEAN ExtendedVerification);
// Fills the key state even when no keystroke is waiting (then EFI_NOT_READY).
using EFI_INPUT_READ_KEY_EX = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* KeyData);
using EFI_SET_STATE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                          EFI_KEY_TOGGLE_STATE* KeyToggleState);
using EFI_KEY_NOTIFY_FUNCTION = EFI_STATUS(EFIAPI*)(EFI_KEY_DATA* KeyData);
using EFI_REGISTER_KEYSTROKE_NOTIFY = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                                          EFI_KEY_DATA* KeyData,
                                                          EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                                          VOID** NotifyHandle);
using EFI_UNREGISTER_KEYSTROKE_NOTIFY = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                                            VOID* NotificationHandle);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_INPUT_RESET_EX Reset;                             // resets the input device
  EFI_INPUT_READ_KEY_EX ReadKeyStrokeEx;                // reads the next keystroke with its state
  EFI_EVENT WaitForKeyEx;                               // event signalled while a key is available
  EFI_SET_STATE SetState;                               // sets the toggle state (the lock lights)
  EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;      // calls a function on a given keystroke
  EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;  // removes such a registration
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 48);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, ReadKeyStrokeEx) == 8 &&
              offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, WaitForKeyEx) == 16 &&
              offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, SetState) == 24 &&
              offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, RegisterKeyNotify) == 32 &&
              offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, UnregisterKeyNotify) == 40);

inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID = Guid("dd9e7534-7762-4698-8c14-f58517a625aa");
