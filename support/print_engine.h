// The formatted print engine: 8-bit or UTF-16 text from a format string and an argument list,
// into a caller's fixed-size buffer or counted only. No allocation, no state, no firmware service.
#pragma once

#include <stdarg.h>

#include "support/text_helpers.h"  // MAX_STRING_LENGTH
#include "support/uefi/base.h"

// Mode flags of FormatList / FormatAscii. Other bits are ignored.
inline constexpr UINTN PRINT_OUTPUT_UTF16 = 0x0040;  // the buffer holds UTF-16 characters
inline constexpr UINTN PRINT_FORMAT_UTF16 = 0x0100;  // the format string is UTF-16
inline constexpr UINTN PRINT_COUNT_ONLY = 0x2000;    // write nothing, count the characters

// Conversions: %d %u %x %X %p numbers (upper-case hexadecimal), %c character, %a 8-bit string,
// %s %S UTF-16 string, %g EFI_GUID*, %t EFI_TIME*, %r EFI_STATUS; flags - + space , 0 l L, width
// and precision as digits or '*'. Every argument occupies one 64-bit slot: non-long numbers are
// read as int, everything else (including '*' and %c) as a 64-bit value or a pointer.
// A line feed, with or without a carriage return after it, is written as carriage return + line
// feed.
//
// Returns the characters written (terminator excluded), or under PRINT_COUNT_ONLY the characters
// the text would take (a text of more than 2^62 characters counts as 2^62 and a little more; the
// count never wraps); 0 for every rejected call. The size is in output characters.
UINT64 FormatList(void* buffer, UINT64 bufferSize, UINTN flags, const void* format, va_list args);
UINT64 FormatAscii(char* buffer, UINT64 bufferSize, UINTN flags, const char* format, ...);
// UTF-16 format into a UTF-16 buffer whose size is given in bytes.
UINT64 FormatUnicode(CHAR16* buffer, UINT64 bufferSizeInBytes, const CHAR16* format, ...);
