// EFI_LOAD_OPTION: the data of a "Boot####", "Driver####", "SysPrep####" or
// "PlatformRecovery####" variable, and the order variables that list them.
//
// The layout is variable-length and byte-packed, so it has no structure type: the fixed header
// below is followed by the NUL-terminated UTF-16 description, then FilePathListLength bytes of
// device path, then optional data up to the end of the variable.
#pragma once

#include "support/uefi/base.h"

using EFI_LOAD_OPTION_ATTRIBUTES = FlagWord<struct EfiLoadOptionAttributesFamily, UINT32>;
static_assert(sizeof(EFI_LOAD_OPTION_ATTRIBUTES) == 4);

inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_ACTIVE{0x00000001};  // offered to the boot manager
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_FORCE_RECONNECT{
    0x00000002};                                                               // reconnect all after a driver option
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_HIDDEN{0x00000008};    // not shown in boot menus
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_CATEGORY{0x00001F00};  // category bits
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_CATEGORY_BOOT{0x00000000};
inline constexpr EFI_LOAD_OPTION_ATTRIBUTES LOAD_OPTION_CATEGORY_APP{0x00000100};

// Offsets of the fixed header.
inline constexpr UINTN EFI_LOAD_OPTION_ATTRIBUTES_OFFSET = 0;        // UINT32 Attributes
inline constexpr UINTN EFI_LOAD_OPTION_FILE_PATH_LENGTH_OFFSET = 4;  // UINT16 FilePathListLength
inline constexpr UINTN EFI_LOAD_OPTION_DESCRIPTION_OFFSET = 6;       // CHAR16 Description[]
inline constexpr UINTN EFI_LOAD_OPTION_HEADER_SIZE = 6;
static_assert(EFI_LOAD_OPTION_DESCRIPTION_OFFSET == sizeof(UINT32) + sizeof(UINT16));

// Option numbers are four upper-case hexadecimal digits at the end of the option variable's name.
inline constexpr UINTN LOAD_OPTION_NUMBER_DIGITS = 4;
