// Text and bit helpers. Every routine reads only its arguments and writes only the caller's buffer.
#include "support/text_helpers.h"

namespace {

// A string of exactly MAX_STRING_LENGTH characters still returns its true length, because the NUL
// is tested before the bound.
template <typename Char>
UINTN BoundedLength(const Char* string) {
  if (string == nullptr) return 0;
  UINTN length = 0;
  while (string[length] != 0) {
    // One past the bound tells the caller the string is too long; reading stops there.
    if (length == MAX_STRING_LENGTH) return MAX_STRING_LENGTH + 1;
    ++length;
  }
  return length;
}

bool IsHexDigit(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

}  // namespace

UINTN Utf16Length(const CHAR16* string) { return BoundedLength(string); }

UINTN AsciiLength(const CHAR8* string) { return BoundedLength(string); }

UINTN AsciiLengthBounded(const CHAR8* string, UINTN maximum) {
  if (string == nullptr) return 0;
  UINTN length = 0;
  while (length < maximum && string[length] != 0) ++length;
  return length;
}

INTN Utf16CompareN(const CHAR16* first, const CHAR16* second, UINTN count) {
  if (count == 0) return 0;
  static constexpr CHAR16 kEmpty[1] = {0};
  if (first == nullptr) first = kEmpty;
  if (second == nullptr) second = kEmpty;
  // Stopping at count 1 leaves both pointers on the last pair compared, not past it: "ab" against
  // "ac" gives 0 for count 1 and -1 for count 2.
  while (*first != 0 && *second != 0 && *first == *second && count > 1) {
    ++first;
    ++second;
    --count;
  }
  return static_cast<INTN>(*first) - static_cast<INTN>(*second);
}

UINTN HexDigitValue(CHAR16 character) {
  if (character >= u'0' && character <= u'9') return character - u'0';
  if (character >= u'a' && character <= u'z') character = static_cast<CHAR16>(character - (u'a' - u'A'));
  return static_cast<UINTN>(character) - 55;
}

EFI_STATUS HexTextToUint64(const CHAR16* text, UINT64* result) {
  if (text == nullptr || result == nullptr || Utf16Length(text) > MAX_STRING_LENGTH) return EFI_INVALID_PARAMETER;

  const CHAR16* p = text;
  while (*p == u' ' || *p == u'\t') ++p;
  while (*p == u'0') ++p;

  if (*p == u'x' || *p == u'X') {
    // Only "0x" introduces the digits; an 'x' with no zero in front of it ends the number.
    if (p == text || p[-1] != u'0') {
      *result = 0;
      return EFI_SUCCESS;
    }
    ++p;
  }

  UINT64 value = 0;
  for (; IsHexDigit(*p); ++p) {
    const UINT64 digit = HexDigitValue(*p);
    if (value > (~0ull - digit) / 16) {
      *result = ~0ull;
      return EFI_UNSUPPORTED;
    }
    value = value * 16 + digit;
  }
  *result = value;
  return EFI_SUCCESS;
}

EFI_STATUS AsciiCopyBounded(CHAR8* destination, UINTN destinationSize, const CHAR8* source) {
  if (destination == nullptr || source == nullptr || destinationSize == 0 || destinationSize > MAX_STRING_LENGTH)
    return EFI_INVALID_PARAMETER;

  const UINTN length = AsciiLengthBounded(source, destinationSize);
  if (length >= destinationSize) return EFI_BUFFER_TOO_SMALL;

  const uintptr_t src = reinterpret_cast<uintptr_t>(source);
  const uintptr_t dst = reinterpret_cast<uintptr_t>(destination);
  if (src < dst + destinationSize && dst < src + length + 1) return EFI_ACCESS_DENIED;

  for (UINTN i = 0; i < length; ++i) destination[i] = source[i];
  destination[length] = 0;
  return EFI_SUCCESS;
}

INTN HighestSetBit(UINT64 value) {
  // __builtin_clzll is undefined for 0. For 0x10 it counts 59 leading zeros, giving bit 4.
  if (value == 0) return -1;
  return 63 - __builtin_clzll(value);
}
