// Tests of the text and bit helpers: bounded lengths, bounded comparison, hexadecimal parsing,
// the checked copy and the highest-set-bit search.
#include "support/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(TextLengths, StopOneAfterTheBound) {
  EXPECT_EQ(AsciiLength(nullptr), 0u);
  EXPECT_EQ(Utf16Length(nullptr), 0u);
  EXPECT_EQ(AsciiLength(""), 0u);
  EXPECT_EQ(Utf16Length(u""), 0u);
  EXPECT_EQ(AsciiLength("abc"), 3u);
  EXPECT_EQ(Utf16Length(u"abc"), 3u);

  for (UINTN length : {MAX_STRING_LENGTH - 1, MAX_STRING_LENGTH, MAX_STRING_LENGTH + 1, MAX_STRING_LENGTH + 7}) {
    SCOPED_TRACE(length);
    const UINTN expected = length > MAX_STRING_LENGTH ? MAX_STRING_LENGTH + 1 : length;
    EXPECT_EQ(AsciiLength(std::string(length, 'a').c_str()), expected);
    EXPECT_EQ(Utf16Length(std::u16string(length, u'a').c_str()), expected);
  }
}

TEST(TextLengths, BoundedAsciiLengthNeverReadsPastTheMaximum) {
  EXPECT_EQ(AsciiLengthBounded(nullptr, 10), 0u);
  EXPECT_EQ(AsciiLengthBounded("abc", 0), 0u);
  EXPECT_EQ(AsciiLengthBounded("", 10), 0u);
  EXPECT_EQ(AsciiLengthBounded("abc", 2), 2u);
  EXPECT_EQ(AsciiLengthBounded("abc", 3), 3u);
  EXPECT_EQ(AsciiLengthBounded("abc", 4), 3u);
  // An unterminated buffer of exactly the maximum is measured without reading beyond it
  // (a heap buffer, so that an address checker would see an overread).
  std::vector<CHAR8> unterminated(5, 'x');
  EXPECT_EQ(AsciiLengthBounded(unterminated.data(), unterminated.size()), 5u);
}

TEST(Utf16CompareN, ComparesAtMostCountCharacters) {
  struct Case {
    const CHAR16* first;
    const CHAR16* second;
    UINTN count;
    INTN expected;
  };
  static const CHAR16 kHigh[] = {0xFFFF, 0};
  static const CHAR16 kLow[] = {0x0001, 0};
  const Case cases[] = {
      {u"abc", u"abd", 0, 0},
      {u"abc", u"xyz", 0, 0},
      {u"abc", u"abd", 2, 0},
      {u"abc", u"abd", 3, u'c' - u'd'},
      {u"abd", u"abc", 10, u'd' - u'c'},
      {u"abc", u"abc", 3, 0},
      {u"abc", u"abc", 100, 0},
      {u"ab", u"abc", 3, -static_cast<INTN>(u'c')},
      {u"abc", u"ab", 3, u'c'},
      {u"ab", u"abc", 2, 0},
      {u"", u"", 5, 0},
      {u"b", u"a", 1, 1},
      // The difference of the 16-bit values, not wrapped to 16 bits.
      {kHigh, kLow, 1, 0xFFFE},
      {kLow, kHigh, 1, -0xFFFE},
      // A null string compares as empty rather than being dereferenced.
      {nullptr, u"a", 1, -static_cast<INTN>(u'a')},
      {u"a", nullptr, 1, u'a'},
      {nullptr, nullptr, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(Utf16CompareN(c.first, c.second, c.count), c.expected);
  }
}

TEST(HexDigitValue, AllHexadecimalDigits) {
  const std::u16string digits = u"0123456789ABCDEF";
  const std::u16string lower = u"0123456789abcdef";
  for (UINTN i = 0; i < 16; ++i) {
    EXPECT_EQ(HexDigitValue(digits[i]), i);
    EXPECT_EQ(HexDigitValue(lower[i]), i);
  }
}

TEST(HexTextToUint64, ParsesAfterBlanksZerosAndPrefix) {
  struct Case {
    const CHAR16* text;
    EFI_STATUS status;
    UINT64 value;
  };
  const Case cases[] = {
      {u" \t0x1F", EFI_SUCCESS, 0x1F},
      {u"0X1f", EFI_SUCCESS, 0x1F},
      {u"1F", EFI_SUCCESS, 0x1F},
      {u"12z", EFI_SUCCESS, 0x12},
      {u"DeadBeef", EFI_SUCCESS, 0xDEADBEEF},
      {u"00x10", EFI_SUCCESS, 0x10},
      {u"0x", EFI_SUCCESS, 0},
      {u"", EFI_SUCCESS, 0},
      {u"   ", EFI_SUCCESS, 0},
      {u"0000", EFI_SUCCESS, 0},
      {u"g1", EFI_SUCCESS, 0},
      {u"1x5", EFI_SUCCESS, 1},
      {u"0x0x5", EFI_SUCCESS, 0},
      // An 'x' without a '0' of the text in front of it ends the number at 0.
      {u"x5", EFI_SUCCESS, 0},
      {u"X5", EFI_SUCCESS, 0},
      {u"  x5", EFI_SUCCESS, 0},
      // Sixteen digits fit; leading zeros do not count; a seventeenth digit overflows.
      {u"FFFFFFFFFFFFFFFF", EFI_SUCCESS, ~0ull},
      {u"000000000000000000001", EFI_SUCCESS, 1},
      {u"0x8000000000000000", EFI_SUCCESS, 0x8000000000000000ull},
      {u"FFFFFFFFFFFFFFFFF", EFI_UNSUPPORTED, ~0ull},
      {u"10000000000000000", EFI_UNSUPPORTED, ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    UINT64 value = 0x5555;
    EXPECT_EQ(HexTextToUint64(c.text, &value), c.status);
    EXPECT_EQ(value, c.value);
  }
}

TEST(HexTextToUint64, RejectsNullAndOverlongText) {
  UINT64 value = 0x5555;
  EXPECT_EQ(HexTextToUint64(nullptr, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexTextToUint64(u"12", nullptr), EFI_INVALID_PARAMETER);
  const std::u16string tooLong(MAX_STRING_LENGTH + 1, u'1');
  EXPECT_EQ(HexTextToUint64(tooLong.c_str(), &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 0x5555u);
}

TEST(AsciiCopyBounded, CopiesOnlyWhatFits) {
  char destination[8];
  std::memset(destination, 'Z', sizeof destination);
  EXPECT_EQ(AsciiCopyBounded(destination, 5, "abcde"), EFI_BUFFER_TOO_SMALL);  // no room for the NUL
  EXPECT_EQ(std::string(destination, 8), std::string(8, 'Z'));
  EXPECT_EQ(AsciiCopyBounded(destination, 6, "abcde"), EFI_SUCCESS);
  EXPECT_EQ(std::string(destination, 8), std::string("abcde\0ZZ", 8));
  EXPECT_EQ(AsciiCopyBounded(destination, 1, ""), EFI_SUCCESS);
  EXPECT_EQ(destination[0], 0);
}

TEST(AsciiCopyBounded, RejectsInvalidArguments) {
  char destination[8];
  std::memset(destination, 'Z', sizeof destination);
  EXPECT_EQ(AsciiCopyBounded(nullptr, 8, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiCopyBounded(destination, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiCopyBounded(destination, 0, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiCopyBounded(destination, MAX_STRING_LENGTH + 1, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(std::string(destination, 8), std::string(8, 'Z'));
}

TEST(AsciiCopyBounded, RefusesOverlappingBuffers) {
  struct Case {
    size_t sourceOffset;  // "abc" with its NUL at this offset in the arena
    size_t destinationOffset;
    size_t destinationSize;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {8, 8, 8, EFI_ACCESS_DENIED},   // the same place
      {8, 10, 8, EFI_ACCESS_DENIED},  // destination starts inside the source
      {8, 11, 8, EFI_ACCESS_DENIED},  // destination starts on the source's NUL
      {8, 4, 5, EFI_ACCESS_DENIED},   // destination ends on the source's first byte
      {8, 12, 8, EFI_SUCCESS},        // destination right after the NUL
      {8, 4, 4, EFI_SUCCESS},         // destination ends right before the source
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.destinationOffset) + "/" + std::to_string(c.destinationSize));
    char arena[32] = {};
    std::memcpy(arena + c.sourceOffset, "abc", 4);
    EXPECT_EQ(AsciiCopyBounded(arena + c.destinationOffset, c.destinationSize, arena + c.sourceOffset), c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_STREQ(arena + c.destinationOffset, "abc");
    } else {
      EXPECT_STREQ(arena + c.sourceOffset, "abc");
    }
  }
}

TEST(HighestSetBit, EveryBitPosition) {
  EXPECT_EQ(HighestSetBit(0), -1);
  for (INTN bit = 0; bit < 64; ++bit) {
    SCOPED_TRACE(bit);
    const UINT64 single = 1ull << bit;
    EXPECT_EQ(HighestSetBit(single), bit);
    EXPECT_EQ(HighestSetBit(single | (single - 1)), bit);  // all lower bits set as well
    EXPECT_EQ(HighestSetBit(single | 1), bit);
  }
  EXPECT_EQ(HighestSetBit(0xFFFFFFFFull), 31);
  EXPECT_EQ(HighestSetBit(0x100000000ull), 32);
  EXPECT_EQ(HighestSetBit(~0ull), 63);
}

}  // namespace
