// Small text and bit helpers of the support library: bounded string lengths, a bounded UTF-16
// comparison, hexadecimal text parsing, a checked 8-bit copy and a highest-set-bit search.
#pragma once

#include "support/uefi/base.h"

// Bound on buffer sizes, format lengths and the length helpers, in characters.
inline constexpr UINTN MAX_STRING_LENGTH = 1000000;

// UTF-16 characters before the NUL; 0 for a null pointer; MAX_STRING_LENGTH + 1 when the string is
// longer than MAX_STRING_LENGTH (counting stops there).
UINTN Utf16Length(const CHAR16* string);
// The same for an 8-bit string.
UINTN AsciiLength(const CHAR8* string);
// 0 for a null pointer or a maximum of 0; otherwise the length when below the maximum, else the
// maximum. Never reads more than the maximum number of characters.
UINTN AsciiLengthBounded(const CHAR8* string, UINTN maximum);

// Compares at most `count` UTF-16 characters; returns the difference of the first characters that
// differ (or of the last ones compared), 0 when they match or count is 0. A null pointer compares
// as the empty string.
INTN Utf16CompareN(const CHAR16* first, const CHAR16* second, UINTN count);

// Value of a character already known to be a hexadecimal digit ('0'-'9', 'A'-'F', 'a'-'f').
UINTN HexDigitValue(CHAR16 character);

// Parses UTF-16 hexadecimal text, after leading blanks, zeros and an optional "0x", up to the
// first non-digit. EFI_INVALID_PARAMETER for a null pointer or an over-long text (result left
// alone); EFI_UNSUPPORTED with all ones when the value does not fit 64 bits.
EFI_STATUS HexTextToUint64(const CHAR16* text, UINT64* result);

// Copies an 8-bit string with its NUL into a buffer of `destinationSize` bytes.
// EFI_INVALID_PARAMETER: null pointer, size 0 or above MAX_STRING_LENGTH; EFI_BUFFER_TOO_SMALL:
// the string and its NUL do not fit; EFI_ACCESS_DENIED: source and destination overlap.
EFI_STATUS AsciiCopyBounded(CHAR8* destination, UINTN destinationSize, const CHAR8* source);

// Bit number (0 to 63) of the highest set bit, -1 for 0.
INTN HighestSetBit(UINT64 value);
