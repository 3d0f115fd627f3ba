// Tests of the formatted print engine: conversions and flags in every format/output width, line
// breaks, truncation, count-only mode, rejected calls, UTF-16 text handling and the status names.
#include "support/print_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/status_names.h"
#include "support/uefi/guid.h"
#include "support/uefi/time.h"

namespace {

// Every argument of the engine occupies one 64-bit slot, so a row's arguments are a list of
// 64-bit values; pointers are passed as their address.
constexpr size_t kSlots = 8;
using Slots = std::array<UINT64, kSlots>;

// Going through uintptr_t gives the address as an integer that fills a whole slot, as MakeSlots
// needs.
UINT64 Ptr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Slots that a row does not name stay zero. A row with more than eight arguments throws from at()
// instead of writing past the array.
Slots MakeSlots(std::initializer_list<UINT64> args) {
  Slots slots{};
  size_t i = 0;
  for (UINT64 a : args) slots.at(i++) = a;
  return slots;
}

// Turns a variable argument list into the va_list that FormatList takes. The format is an untyped
// pointer because the flags decide whether it is read as 8-bit or UTF-16 text.
UINT64 CallList(void* buffer, UINT64 size, UINTN flags, const void* format, ...) {
  va_list args;
  va_start(args, format);
  const UINT64 result = FormatList(buffer, size, flags, format, args);
  va_end(args);
  return result;
}

// All eight slots are passed whatever the format uses; the engine takes as many as its conversions
// ask for and the rest go unread.
UINT64 Call(void* buffer, UINT64 size, UINTN flags, const void* format, const Slots& a) {
  return CallList(buffer, size, flags, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

// The loop variable is unsigned so that a byte such as 0xE9 widens to 0x00E9 and not to a
// sign-extended 0xFFE9.
std::u16string Widen(const std::string& s) {
  std::u16string w;
  for (unsigned char c : s) w.push_back(c);
  return w;
}

// Runs one format in one of the four width combinations into a large buffer and returns the text
// as 16-bit values, checking the terminator, the result and the count-only result on the way.
struct ModeResult {
  std::u16string text;
  UINT64 result;
  // Result of the second, count-only run over the same format and arguments; CheckRows expects it
  // to equal the length of the text.
  UINT64 counted;
};

ModeResult RunMode(const std::string& format8, const std::u16string& format16, UINTN flags, const Slots& args) {
  const bool out16 = (flags & PRINT_OUTPUT_UTF16) != 0;
  const void* format = (flags & PRINT_FORMAT_UTF16) != 0 ? static_cast<const void*>(format16.c_str())
                                                         : static_cast<const void*>(format8.c_str());
  constexpr UINT64 kChars = 256;
  // Sized for 256 characters of the wider output. The 0xCC filling is not zero, so a missing
  // terminator lets the read-back loop run on and the text no longer matches.
  std::vector<UINT8> buffer(kChars * 2, 0xCC);
  ModeResult r;
  // The size argument is in characters for both output widths, which is why kChars is passed and
  // not the byte size of the buffer.
  r.result = Call(buffer.data(), kChars, flags, format, args);
  r.counted = Call(nullptr, 0, flags | PRINT_COUNT_ONLY, format, args);
  for (UINT64 i = 0;; ++i) {
    // UTF-16 output is put together from its two bytes, low byte first, since the buffer is a byte
    // array.
    const UINT16 c = out16 ? static_cast<UINT16>(buffer[2 * i] | (buffer[2 * i + 1] << 8)) : buffer[i];
    if (c == 0 || i + 1 >= kChars) break;
    r.text.push_back(static_cast<char16_t>(c));
  }
  return r;
}

constexpr UINTN kModes[] = {0, PRINT_OUTPUT_UTF16, PRINT_FORMAT_UTF16, PRINT_FORMAT_UTF16 | PRINT_OUTPUT_UTF16};

std::string ModeName(UINTN flags) {
  return std::string((flags & PRINT_FORMAT_UTF16) ? "utf16 format" : "8-bit format") + " -> " +
         ((flags & PRINT_OUTPUT_UTF16) ? "utf16 output" : "8-bit output");
}

// One row serves all four modes: the format and the expected text are kept as 8-bit strings, and
// CheckRows widens them. Arguments need no such change because a slot looks the same in each mode.
struct FormatCase {
  const char* format;
  Slots args;
  std::string expected;
};

// Checks each row in all four width combinations: same text, result = length, count-only = length.
void CheckRows(const std::vector<FormatCase>& rows) {
  for (const FormatCase& row : rows) {
    const std::string format8 = row.format;
    const std::u16string format16 = Widen(format8);
    const std::u16string expected = Widen(row.expected);
    for (UINTN mode : kModes) {
      // The same row runs four times, so the trace names both the format and the mode of a failing
      // check.
      SCOPED_TRACE(std::string("format \"") + row.format + "\", " + ModeName(mode));
      const ModeResult r = RunMode(format8, format16, mode, row.args);
      EXPECT_EQ(r.text, expected);
      // The returned length leaves out the terminator, so it equals the size of the expected text.
      EXPECT_EQ(r.result, expected.size());
      EXPECT_EQ(r.counted, expected.size());
    }
  }
}

const CHAR16 kAbc16[] = u"abc";
const CHAR16 kBoot16[] = u"Boot";
constexpr EFI_GUID kGuid = Guid("8be4df61-93ca-11d2-aa0d-00e098032b8c");
// Seconds, nanoseconds and the time zone are set to values other than zero so that the %t rows
// show they are left out: the text stops at 09:07.
constexpr EFI_TIME kTime = {2024, 3, 5, 9, 7, 42, 0, 123456789, 60, 0, 0};

// The conversion wraps modulo 2^64, so -42 becomes 0xFFFFFFFFFFFFFFD6 and its low 32 bits still
// read as -42.
UINT64 Neg(INT64 v) { return static_cast<UINT64>(v); }

TEST(PrintEngineConversions, SignedDecimalWidthPrecisionAndSigns) {
  CheckRows({
      {"%d", MakeSlots({Neg(-42)}), "-42"},
      {"%5d", MakeSlots({Neg(-42)}), "  -42"},
      {"%05d", MakeSlots({Neg(-42)}), "-0042"},
      {"%-5d|", MakeSlots({Neg(-42)}), "-42  |"},
      {"%-05d|", MakeSlots({Neg(-42)}), "-42  |"},
      {"%+d", MakeSlots({7}), "+7"},
      {"% d", MakeSlots({7}), " 7"},
      {"%+ d", MakeSlots({7}), "+7"},
      {"% +d", MakeSlots({7}), "+7"},
      {"%+d", MakeSlots({Neg(-7)}), "-7"},
      {"%5.3d", MakeSlots({7}), "  007"},
      {"%05.3d", MakeSlots({7}), "  007"},
      {"%+05d", MakeSlots({7}), "+0007"},
      {"%.5d", MakeSlots({Neg(-42)}), "-00042"},
      {"%d", MakeSlots({0}), "0"},
      {"%.0d", MakeSlots({0}), ""},
      {"%.d", MakeSlots({0}), "0"},
      {"%5.0d|", MakeSlots({0}), "     |"},
      {"%+.0d", MakeSlots({0}), "+"},
      {"%.0d", MakeSlots({5}), "5"},
      {"%2d", MakeSlots({12345}), "12345"},
      // Non-long numbers are the low 32 bits of the slot, sign-extended.
      {"%d", MakeSlots({0x1FFFFFFFFull}), "-1"},
      {"%ld", MakeSlots({0x1FFFFFFFFull}), "8589934591"},
      {"%Ld", MakeSlots({0x1FFFFFFFFull}), "8589934591"},
      {"%d", MakeSlots({0x80000000ull}), "-2147483648"},
      {"%ld", MakeSlots({0x8000000000000000ull}), "-9223372036854775808"},
      {"%ld", MakeSlots({0x7FFFFFFFFFFFFFFFull}), "9223372036854775807"},
      // A later digit run overrides an earlier one; flags may come between.
      {"%3-5d|", MakeSlots({7}), "7    |"},
      {"%5-3d|", MakeSlots({7}), "7  |"},
  });
}

// Without the l modifier the low 32 bits are printed as unsigned, so -1 becomes 4294967295. The
// plus flag has no effect on %u, but the space flag still adds its blank, even when both are
// given.
TEST(PrintEngineConversions, UnsignedDecimal) {
  CheckRows({
      {"%u", MakeSlots({Neg(-1)}), "4294967295"},
      {"%u", MakeSlots({0x1FFFFFFFFull}), "4294967295"},
      {"%lu", MakeSlots({Neg(-1)}), "18446744073709551615"},
      {"%+u", MakeSlots({7}), "7"},
      {"% u", MakeSlots({7}), " 7"},
      {"%+ u", MakeSlots({7}), " 7"},
      {"%06u", MakeSlots({42}), "000042"},
  });
}

// Separators are placed by digit count alone: 123 gets none, and the sign of -123456 is not
// counted, so no comma follows it. For %010,d the text 1,234 has 5 characters, leaving 5 spaces of
// padding.
TEST(PrintEngineConversions, CommaGrouping) {
  CheckRows({
      {"%,d", MakeSlots({1234567}), "1,234,567"},
      {"%,d", MakeSlots({Neg(-1234)}), "-1,234"},
      {"%,d", MakeSlots({0}), "0"},
      {"%,d", MakeSlots({123}), "123"},
      {"%,d", MakeSlots({1234}), "1,234"},
      {"%,d", MakeSlots({123456}), "123,456"},
      {"%,d", MakeSlots({Neg(-123456)}), "-123,456"},
      {"%+,d", MakeSlots({1234}), "+1,234"},
      {"%,ld", MakeSlots({0x8000000000000000ull}), "-9,223,372,036,854,775,808"},
      {"%,lu", MakeSlots({Neg(-1)}), "18,446,744,073,709,551,615"},
      // Grouping drops zero padding and any precision; a width still pads with spaces.
      {"%010,d", MakeSlots({1234}), "     1,234"},
      {"%10,d", MakeSlots({123456}), "   123,456"},
      {"%-9,d|", MakeSlots({123}), "123      |"},
      {"%-8,d|", MakeSlots({Neg(-123)}), "-123    |"},
      {"%,.6d", MakeSlots({1234}), "1,234"},
      {"%,.0d", MakeSlots({0}), "0"},
      {"%-8,d|", MakeSlots({1234}), "1,234   |"},
      // Hexadecimal never groups.
      {"%,x", MakeSlots({0x123456}), "123456"},
      {"%,08X", MakeSlots({0x123456}), "00123456"},
  });
}

// Both cases of the letter print uppercase digits; they differ in padding. A width on %X fills
// with zeros by itself, whereas %x needs the 0 flag. %p also fills with zeros, takes the whole
// 64-bit slot without an l, and ignores the sign flags.
TEST(PrintEngineConversions, Hexadecimal) {
  CheckRows({
      {"%x", MakeSlots({255}), "FF"},
      {"%X", MakeSlots({0xabcdef}), "ABCDEF"},
      {"%08x", MakeSlots({255}), "000000FF"},
      {"%8X", MakeSlots({255}), "000000FF"},
      {"%8x", MakeSlots({255}), "      FF"},
      {"%-8X|", MakeSlots({255}), "FF      |"},
      {"%08.4x", MakeSlots({255}), "    00FF"},
      {"%x", MakeSlots({Neg(-1)}), "FFFFFFFF"},
      {"%x", MakeSlots({0x1000000FFull}), "FF"},
      {"%lx", MakeSlots({Neg(-1)}), "FFFFFFFFFFFFFFFF"},
      {"%lX", MakeSlots({0xDEADBEEFCAFEF00Dull}), "DEADBEEFCAFEF00D"},
      {"%x", MakeSlots({0}), "0"},
      {"%.0x", MakeSlots({0}), ""},
      {"%+x", MakeSlots({255}), "+FF"},
      {"% x", MakeSlots({255}), " FF"},
      {"%p", MakeSlots({4096}), "1000"},
      {"%8p", MakeSlots({4096}), "00001000"},
      {"%+ p", MakeSlots({4096}), "1000"},
      {"%p", MakeSlots({0xFFFFFFFF00001000ull}), "FFFFFFFF00001000"},
      {"%-8p|", MakeSlots({4096}), "1000    |"},
  });
}

// Each star takes a slot of its own ahead of the value, width first and then precision. {6, 3, 7}
// therefore means width 6, at least 3 digits, value 7: 007 with three spaces before it.
TEST(PrintEngineConversions, WidthAndPrecisionFromArguments) {
  CheckRows({
      {"%*d", MakeSlots({6, 42}), "    42"},
      {"%-*d|", MakeSlots({4, 7}), "7   |"},
      {"%*.*d", MakeSlots({6, 3, 7}), "   007"},
      {"%0*x", MakeSlots({4, 0x1A}), "001A"},
      {"%.*a", MakeSlots({2, Ptr("abc")}), "ab"},
      {"%*a", MakeSlots({5, Ptr("abc")}), "  abc"},
  });
}

// A precision shorter than the string cuts it, but a longer one acts as a minimum width: %.10a of
// abc gets seven spaces in front. A dot without digits keeps one character, while .0 keeps none. A
// width does not cut, and the 0 flag still pads strings with spaces. The texts shown for null
// pointers obey the precision as well.
TEST(PrintEngineConversions, Strings) {
  CheckRows({
      {"%a", MakeSlots({Ptr("abc")}), "abc"},
      {"%a", MakeSlots({Ptr("")}), ""},
      {"%.2a", MakeSlots({Ptr("abc")}), "ab"},
      {"%.10a", MakeSlots({Ptr("abc")}), "       abc"},
      {"%.a", MakeSlots({Ptr("abc")}), "a"},
      {"%.0a|", MakeSlots({Ptr("abc")}), "|"},
      {"%5a", MakeSlots({Ptr("abc")}), "  abc"},
      {"%-5a|", MakeSlots({Ptr("abc")}), "abc  |"},
      {"%2a", MakeSlots({Ptr("abc")}), "abc"},
      {"%05a", MakeSlots({Ptr("abc")}), "  abc"},
      {"%8.2a|", MakeSlots({Ptr("abc")}), "      ab|"},
      {"%s", MakeSlots({Ptr(kAbc16)}), "abc"},
      {"%S", MakeSlots({Ptr(kAbc16)}), "abc"},
      {"%.2s", MakeSlots({Ptr(kAbc16)}), "ab"},
      {"%.10s", MakeSlots({Ptr(kAbc16)}), "       abc"},
      {"%.s", MakeSlots({Ptr(kAbc16)}), "a"},
      {"%5s", MakeSlots({Ptr(kAbc16)}), "  abc"},
      {"%-5S|", MakeSlots({Ptr(kAbc16)}), "abc  |"},
      {"%a", MakeSlots({0}), "<null string>"},
      {"%s", MakeSlots({0}), "<null string>"},
      {"%.4S", MakeSlots({0}), "<nul"},
      // Argument strings are copied as they are: no line-break translation.
      {"%a", MakeSlots({Ptr("x\ny\r")}), "x\ny\r"},
      // Grouping is for decimal digits only; a string is never cut or split by it.
      {"%,a", MakeSlots({Ptr("abcdef")}), "abcdef"},
      {"%,s", MakeSlots({Ptr(u"abcdefg")}), "abcdefg"},
  });
}

// A character that is no conversion prints as itself, so %i gives i and takes no argument, and a
// width applies to %% too. A zero character prints as a space, since a zero would end the text.
// When the format ends inside a conversion, the width read so far is still padded: abc%5 gives abc
// and five spaces.
TEST(PrintEngineConversions, CharactersAndLiterals) {
  CheckRows({
      {"%c", MakeSlots({0x41}), "A"},
      {"%c|", MakeSlots({0}), " |"},
      {"%c", MakeSlots({0x10041}), "A"},  // only the low 16 bits are the character
      {"%3c", MakeSlots({'A'}), "  A"},
      {"%-3c|", MakeSlots({'A'}), "A  |"},
      {"%%", MakeSlots({}), "%"},
      {"%i", MakeSlots({}), "i"},
      {"%5%", MakeSlots({}), "    %"},
      {"%-3%|", MakeSlots({}), "%  |"},
      {"100%", MakeSlots({}), "100"},
      {"abc%5", MakeSlots({}), "abc     "},
      {"abc%-5", MakeSlots({}), "abc     "},
      {"abc%l", MakeSlots({}), "abc"},
      {"50%% done", MakeSlots({}), "50% done"},
      {"", MakeSlots({}), ""},
      {"%a=%d, %x%c", MakeSlots({Ptr("n"), Neg(-5), 0xBEEF, '!'}), "n=-5, BEEF!"},
  });
}

TEST(PrintEngineConversions, GuidTimeAndStatus) {
  // These locals are passed by address, so they have to outlive the CheckRows call that formats
  // them.
  const EFI_GUID zeroGuid{};
  const EFI_TIME newYear = {1999, 12, 31, 23, 59, 0, 0, 0, 0, 0, 0};
  // %r prints a name for the warnings 0 to 5 and the errors 1 to 33. Other values print their low
  // 32 bits as eight hexadecimal digits, so error 34 gives 00000022 without its error bit. GUID,
  // time and status texts follow width and precision like strings.
  CheckRows({
      {"%g", MakeSlots({Ptr(&kGuid)}), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {"{%g}", MakeSlots({Ptr(&zeroGuid)}), "{00000000-0000-0000-0000-000000000000}"},
      {"%g", MakeSlots({0}), "<null guid>"},
      {"%.8g", MakeSlots({Ptr(&kGuid)}), "8BE4DF61"},
      {"%40g", MakeSlots({Ptr(&kGuid)}), "    8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {"%g %d", MakeSlots({Ptr(&kGuid), 12}), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C 12"},
      {"%t", MakeSlots({Ptr(&kTime)}), "03/05/2024  09:07"},
      {"%t", MakeSlots({Ptr(&newYear)}), "12/31/1999  23:59"},
      {"%t", MakeSlots({0}), "<null time>"},
      {"%r", MakeSlots({EFI_SUCCESS}), "Success"},
      {"%r", MakeSlots({EFI_NOT_FOUND}), "Not Found"},
      {"%r", MakeSlots({EfiError(29)}), "Reserved (29)"},
      {"%r", MakeSlots({6}), "00000006"},
      {"%r", MakeSlots({EfiError(34)}), "00000022"},
      {"%r", MakeSlots({EfiError(0)}), "00000000"},
      {"%r", MakeSlots({0x8000000100000001ull}), "00000001"},  // error number above 33
      {"%r", MakeSlots({0x12345678ABCDull}), "5678ABCD"},
      {"%.3r", MakeSlots({EFI_SUCCESS}), "Suc"},
      {"%12r", MakeSlots({EFI_NOT_FOUND}), "   Not Found"},
      {"%-12r|", MakeSlots({EFI_NOT_FOUND}), "Not Found   |"},
      {"%r %r %g", MakeSlots({EFI_ABORTED, 7, Ptr(&kGuid)}), "Aborted 00000007 8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
  });
}

// A line feed comes out as carriage return and line feed, and a neighbouring carriage return on
// either side is taken as part of the same break. In \n\r\n the first two characters form one pair
// and the last line feed makes a second break. A carriage return without a line feed stays alone.
// The pair counts as two characters, so %4\n pads with two spaces.
TEST(PrintEngineLineBreaks, LineFeedsBecomeCarriageReturnLineFeed) {
  CheckRows({
      {"a\nb", MakeSlots({}), "a\r\nb"},
      {"a\n\rb", MakeSlots({}), "a\r\nb"},
      {"a\r\nb", MakeSlots({}), "a\r\nb"},
      {"a\rb", MakeSlots({}), "a\rb"},
      {"a\r\rb", MakeSlots({}), "a\r\rb"},
      {"a\n\nb", MakeSlots({}), "a\r\n\r\nb"},
      {"\n\r\n", MakeSlots({}), "\r\n\r\n"},
      {"\n", MakeSlots({}), "\r\n"},
      // As a conversion character the '%' is dropped and the same pairing applies.
      {"%\n", MakeSlots({}), "\r\n"},
      {"%\n\rx", MakeSlots({}), "\r\nx"},
      {"%\r", MakeSlots({}), "\r"},
      {"%\r\nx", MakeSlots({}), "\r\nx"},
      {"%4\n", MakeSlots({}), "  \r\n"},
      {"%d\n", MakeSlots({5}), "5\r\n"},
  });
}

// The status texts, in slot order: warnings 0..5, then errors 1..33.
const char* const kWarningTexts[] = {"Success",
                                     "Warning Unknown Glyph",
                                     "Warning Delete Failure",
                                     "Warning Write Failure",
                                     "Warning Buffer Too Small",
                                     "Warning Stale Data"};
const char* const kErrorTexts[] = {"Load Error",           "Invalid Parameter",  "Unsupported",
                                   "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
                                   "Device Error",         "Write Protected",    "Out of Resources",
                                   "Volume Corrupt",       "Volume Full",        "No Media",
                                   "Media changed",        "Not Found",          "Access Denied",
                                   "No Response",          "No mapping",         "Time out",
                                   "Not started",          "Already started",    "Aborted",
                                   "ICMP Error",           "TFTP Error",         "Protocol Error",
                                   "Incompatible Version", "Security Violation", "CRC Error",
                                   "End of Media",         "Reserved (29)",      "Reserved (30)",
                                   "End of File",          "Invalid Language",   "Compromised Data"};

TEST(StatusNames, FixedSlotTables) {
  // A slot holds the longest text of its table plus a terminator: Warning Buffer Too Small has 24
  // characters and Incompatible Version has 20. A longer text would change the slot size and stop
  // the build here.
  static_assert(sizeof(WarningStatusNames) == 6 * 25);
  static_assert(sizeof(ErrorStatusNames) == 33 * 21);
  static_assert(std::size(kWarningTexts) == kWarningStatusNameCount);
  static_assert(std::size(kErrorTexts) == kErrorStatusNameCount);
  for (size_t i = 0; i < kWarningStatusNameCount; ++i) {
    // The tables are compared directly here, without the print engine, so a wrong text can be told
    // apart from a wrong look-up, which the next test covers.
    EXPECT_STREQ(WarningStatusNames[i], kWarningTexts[i]) << "warning " << i;
    // The rest of a slot is zero-filled.
    for (size_t j = std::strlen(kWarningTexts[i]); j < kWarningStatusNameSize; ++j)
      EXPECT_EQ(WarningStatusNames[i][j], 0) << "warning " << i << " byte " << j;
  }
  for (size_t i = 0; i < kErrorStatusNameCount; ++i) {
    EXPECT_STREQ(ErrorStatusNames[i], kErrorTexts[i]) << "error " << i + 1;
    for (size_t j = std::strlen(kErrorTexts[i]); j < kErrorStatusNameSize; ++j)
      EXPECT_EQ(ErrorStatusNames[i][j], 0) << "error " << i + 1 << " byte " << j;
  }
}

TEST(StatusNames, EveryNamedStatusPrintsItsSlot) {
  char buffer[96];
  for (UINT64 s = 0; s < kWarningStatusNameCount; ++s) {
    ASSERT_EQ(FormatAscii(buffer, sizeof buffer, 0, "%r", s), std::strlen(kWarningTexts[s]));
    EXPECT_STREQ(buffer, kWarningTexts[s]);
  }
  for (UINT64 n = 1; n <= kErrorStatusNameCount; ++n) {
    ASSERT_EQ(FormatAscii(buffer, sizeof buffer, 0, "%r", EfiError(n)), std::strlen(kErrorTexts[n - 1]));
    EXPECT_STREQ(buffer, kErrorTexts[n - 1]);
  }
  // The named constants land on the right slots.
  FormatAscii(buffer, sizeof buffer, 0, "%r|%r|%r|%r", EFI_COMPROMISED_DATA, EFI_END_OF_FILE, EFI_WARN_BUFFER_TOO_SMALL,
              EFI_VOLUME_CORRUPTED);
  EXPECT_STREQ(buffer, "Compromised Data|End of File|Warning Buffer Too Small|Volume Corrupt");
}

// ---------------------------------------------------------------------------------------------
// Truncation: the text is cut at any character, the buffer always ends with its terminator,
// nothing past the given size is touched, and the result is the number of characters kept.

TEST(PrintEngineTruncation, ShortBuffers) {
  char buffer[8];
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(FormatAscii(buffer, 4, 0, "abcdef"), 3u);
  EXPECT_EQ(std::string(buffer, 5), std::string("abc\0Z", 5));

  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(FormatAscii(buffer, 1, 0, "abcdef"), 0u);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0Z", 2));

  struct Cut {
    const char* format;
    UINT64 arg;
    UINT64 size;
    const char* expected;
  };
  const Cut cuts[] = {
      {"%08x", 0xFF, 5, "0000"},                         // inside the zero padding
      {"%,d", 1234567, 4, "1,2"},                        // inside the grouped digits
      {"%,d", 1234567, 3, "1,"},                         // right after a separator
      {"%-6d|", 42, 5, "42  "},                          // inside the trailing padding
      {"%+d", 42, 2, "+"},                               // after the prefix
      {"ab\n", 0, 4, "ab\r"},                            // inside a line break
      {"%r", EFI_NOT_FOUND, 4, "Not"},                   // inside a status name
      {"%*d", 1000000000000ull, 16, "               "},  // a huge width only fills the room
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.format);
    std::vector<char> out(cut.size + 4, 'Z');
    EXPECT_EQ(FormatAscii(out.data(), cut.size, 0, cut.format, cut.arg, 7ull), std::strlen(cut.expected));
    EXPECT_STREQ(out.data(), cut.expected);
    for (size_t i = cut.size; i < out.size(); ++i) EXPECT_EQ(out[i], 'Z') << "byte " << i;
  }
}

// Every buffer size from 1 to past the full length gives a terminated prefix of the full text,
// in both output widths.
TEST(PrintEngineTruncation, EverySizeGivesATerminatedPrefix) {
  const char* format8 = "[%-6a|%+,d|%08X|%g|%.3s|%5r]\n";
  const std::u16string format16 = Widen(format8);
  const Slots args = MakeSlots({Ptr("ab"), 1234567, 0xBEEF, Ptr(&kGuid), Ptr(kAbc16), EFI_ABORTED});
  const std::string full = "[ab    |+1,234,567|0000BEEF|8BE4DF61-93CA-11D2-AA0D-00E098032B8C|abc|Aborted]\r\n";
  for (UINTN mode : kModes) {
    SCOPED_TRACE(ModeName(mode));
    const void* format =
        (mode & PRINT_FORMAT_UTF16) ? static_cast<const void*>(format16.c_str()) : static_cast<const void*>(format8);
    const UINT64 width = (mode & PRINT_OUTPUT_UTF16) ? 2 : 1;
    for (UINT64 size = 1; size <= full.size() + 2; ++size) {
      SCOPED_TRACE("size " + std::to_string(size));
      std::vector<UINT8> out((size + 4) * width, 0xA5);
      const UINT64 kept = std::min<UINT64>(size - 1, full.size());
      ASSERT_EQ(Call(out.data(), size, mode, format, args), kept);
      for (UINT64 i = 0; i < kept; ++i) {
        ASSERT_EQ(out[i * width], static_cast<UINT8>(full[i])) << "char " << i;
        if (width == 2) ASSERT_EQ(out[i * width + 1], 0) << "char " << i;
      }
      for (UINT64 b = kept * width; b < (kept + 1) * width; ++b) ASSERT_EQ(out[b], 0) << "terminator";
      for (UINT64 b = size * width; b < out.size(); ++b) ASSERT_EQ(out[b], 0xA5) << "byte past the size";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Count-only mode.

TEST(PrintEngineCountOnly, CountsTheFullTextAndWritesNothing) {
  char buffer[8];
  std::memset(buffer, 'Z', sizeof buffer);
  // The same call as a 4-character truncation, in count-only mode: the full count, no write.
  EXPECT_EQ(FormatAscii(buffer, 4, PRINT_COUNT_ONLY, "abcdef"), 6u);
  // Even the terminator must be missing, so all eight bytes are compared.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, 'Z'));

  // The three digits 123 are wider than the width of 2. The padding, 2 - 3, must count as nothing
  // in either alignment; taken as an unsigned number it would be enormous.
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, "%2x", 0x123), 3u);
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, "%-2x", 0x123), 3u);
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, ""), 0u);
  // The line feed counts as the two characters it turns into: a, carriage return, line feed, b.
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, "a\nb"), 4u);
  // A buffer pointer without a size is no buffer.
  EXPECT_EQ(FormatAscii(buffer, 0, PRINT_COUNT_ONLY, "abcdef"), 6u);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, 'Z'));
}

// The expected count equals the width, since the padding and the value together fill it. Producing
// 10^12 characters one by one would make the test run for a very long time, so the engine has to
// add the padding up.
TEST(PrintEngineCountOnly, HugePaddingIsCountedWithoutBeingProduced) {
  const UINT64 width = 1000000000000ull;
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, "%*d", width, 5), width);
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, "%-*d", width, 5), width);
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, "%.*a", width, "abc"), width);
  // A width that is negative as a signed number pads nothing.
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, "%*d", ~0ull, 5), 1u);
}

TEST(PrintEngineCountOnly, PaddingsBeyondAnyBufferDoNotWrapTheCount) {
  // Four characters and two widths of 2^63 - 1 add up to 2^64 + 2: the count stays huge instead
  // of wrapping to 2, and a real write still fills the buffer.
  const char* format = "abcd%9223372036854775807c%9223372036854775807c";
  const UINT64 counted = FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, format, UINT64{'x'}, UINT64{'y'});
  // The exact value is left open; being at least 2^62 is enough to rule out a count that wrapped.
  EXPECT_GE(counted, 1ull << 62);
  // 2^63 - 1 is the number written out in the format above, so a width from an argument must lead
  // to the same count as one parsed from the text.
  const UINT64 width = (1ull << 63) - 1;
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, "abcd%*c%*c", width, UINT64{'x'}, width, UINT64{'y'}), counted);
  char buffer[41];
  // 41 characters leave room for 40: abcd and 36 spaces of the first padding. Neither x nor y is
  // reached.
  EXPECT_EQ(FormatAscii(buffer, sizeof buffer, 0, format, UINT64{'x'}, UINT64{'y'}), 40u);
  EXPECT_EQ(std::string(buffer), "abcd" + std::string(36, ' '));
}

TEST(PrintEngineCountOnly, MatchesWhatAFullWriteReturns) {
  // Sizing first and formatting into count + 1 characters, as the device-path text does.
  const CHAR16* format = u"%s(%d,%04x,%g)";
  const UINT64 needed = CallList(nullptr, 0, PRINT_COUNT_ONLY | PRINT_FORMAT_UTF16 | PRINT_OUTPUT_UTF16, format,
                                 Ptr(u"PciRoot"), 3ull, 0x1Aull, Ptr(&kGuid));
  std::vector<CHAR16> text(needed + 1, u'Z');
  EXPECT_EQ(CallList(text.data(), text.size(), PRINT_FORMAT_UTF16 | PRINT_OUTPUT_UTF16, format, Ptr(u"PciRoot"), 3ull,
                     0x1Aull, Ptr(&kGuid)),
            needed);
  EXPECT_EQ(std::u16string(text.data()), u"PciRoot(3,001A,8BE4DF61-93CA-11D2-AA0D-00E098032B8C)");
}

// ---------------------------------------------------------------------------------------------
// Rejected calls: result 0 and nothing written, not even the terminator.

TEST(PrintEngineRejections, InvalidCallsWriteNothing) {
  // One character past the longest accepted format, in both widths; the limit counts characters
  // and not bytes.
  std::string longFormat(MAX_STRING_LENGTH + 1, 'a');
  std::u16string longFormat16(MAX_STRING_LENGTH + 1, u'a');
  // The buffer is created anew for each case inside the loop, so a row says whether to pass it and
  // does not hold a pointer itself.
  struct Rejected {
    const char* what;
    bool passBuffer;
    UINT64 size;
    UINTN flags;
    const void* format;
  };
  const Rejected cases[] = {
      {"size 0", true, 0, 0, "abc"},
      {"size 0, utf16", true, 0, PRINT_FORMAT_UTF16 | PRINT_OUTPUT_UTF16, u"abc"},
      {"size above the bound", true, MAX_STRING_LENGTH + 1, 0, "abc"},
      {"size above the bound, utf16 output", true, MAX_STRING_LENGTH + 1, PRINT_OUTPUT_UTF16, "abc"},
      {"size above the bound, count-only", true, MAX_STRING_LENGTH + 1, PRINT_COUNT_ONLY, "abc"},
      {"null format", true, 16, 0, nullptr},
      {"null format, count-only", false, 0, PRINT_COUNT_ONLY, nullptr},
      {"null format, size 0", true, 0, 0, nullptr},
      {"null buffer", false, 16, 0, "abc"},
      {"format too long", true, 16, 0, longFormat.c_str()},
      {"format too long, count-only", false, 0, PRINT_COUNT_ONLY, longFormat.c_str()},
      {"utf16 format too long", true, 16, PRINT_FORMAT_UTF16, longFormat16.c_str()},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer has 64 bytes even where the row claims more than MAX_STRING_LENGTH characters, so
    // those calls have to be refused before anything is written. The final comparison covers the
    // whole buffer.
    std::vector<UINT8> buffer(64, 0x5A);
    EXPECT_EQ(CallList(c.passBuffer ? buffer.data() : nullptr, c.size, c.flags, c.format, 1ull), 0u);
    EXPECT_EQ(buffer, std::vector<UINT8>(64, 0x5A));
  }
}

TEST(PrintEngineRejections, BoundaryValuesAreAccepted) {
  std::string format(MAX_STRING_LENGTH, 'a');
  // A format of exactly the limit is accepted and counted in full, one character shorter than the
  // format refused above.
  EXPECT_EQ(FormatAscii(nullptr, 0, PRINT_COUNT_ONLY, format.c_str()), MAX_STRING_LENGTH);
  std::vector<char> big(MAX_STRING_LENGTH);
  // The size is at its limit as well. The argument string has MAX_STRING_LENGTH characters, so one
  // is cut to make room for the terminator.
  EXPECT_EQ(FormatAscii(big.data(), MAX_STRING_LENGTH, 0, "%a", format.c_str()), MAX_STRING_LENGTH - 1);
  EXPECT_EQ(big[MAX_STRING_LENGTH - 1], 0);
}

TEST(PrintEngineRejections, UnknownFlagBitsAreIgnored) {
  char buffer[16];
  // With these extra bits set the call still behaves as an ordinary 8-bit one: the text, its
  // length and the terminator are as with flags 0.
  EXPECT_EQ(FormatAscii(buffer, sizeof buffer, 0x1 | 0x80 | 0x10000, "%x", 0x2A), 2u);
  EXPECT_STREQ(buffer, "2A");
}

TEST(PrintEngineRejections, FormatUnicodeSizeIsInBytes) {
  CHAR16 buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'Z');
  EXPECT_EQ(FormatUnicode(buffer, 1, u"abc"), 0u);  // half a character is no buffer
  EXPECT_EQ(buffer[0], u'Z');
  // Seven bytes hold three whole characters and the odd byte is dropped. Taking 7 as a character
  // count would let the text run past what the caller allowed.
  EXPECT_EQ(FormatUnicode(buffer, 7, u"abcdef"), 2u);  // 3 characters: two and the terminator
  // The fourth character still holds its Z, which shows that the write stopped after the
  // terminator.
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"ab\0Z", 4));
}

// ---------------------------------------------------------------------------------------------
// UTF-16 in and out.

TEST(PrintEngineUtf16, VariableNameFromPrefixAndNumber) {
  CHAR16 buffer[21];
  // 42 is the size of the 21-character array in bytes. The prefix comes from a UTF-16 string and
  // the number is padded to four digits: Boot and 001A give 8 characters.
  EXPECT_EQ(FormatUnicode(buffer, 42, u"%s%04x", kBoot16, 0x1A), 8u);
  EXPECT_EQ(std::u16string(buffer), u"Boot001A");
}

TEST(PrintEngineUtf16, OutputIsLittleEndianAndMayBeUnaligned) {
  alignas(4) UINT8 raw[16];
  std::memset(raw, 0xEE, sizeof raw);
  // raw is aligned to four bytes, so raw + 1 is an odd address. The size of 4 characters allows 8
  // bytes, of which two characters and the terminator take 6.
  EXPECT_EQ(CallList(raw + 1, 4, PRINT_OUTPUT_UTF16, "%c%a", 0x263Aull, Ptr("B")), 2u);
  // The bytes on both sides of the output keep 0xEE. 0x263A is stored as 3A 26, and the 8-bit B
  // gets a zero high byte.
  const UINT8 expected[] = {0xEE, 0x3A, 0x26, 'B', 0x00, 0x00, 0x00, 0xEE};
  EXPECT_EQ(std::memcmp(raw, expected, sizeof expected), 0);
}

TEST(PrintEngineUtf16, CharacterWidthsAcrossTextsAndOutputs) {
  // A UTF-16 character reaches UTF-16 output whole and 8-bit output as its low byte; an 8-bit
  // character reaches UTF-16 output with a zero high byte.
  const CHAR16 smiley16[] = {0x263A, u'x', 0};
  // The letter t is not a hexadecimal digit, so it ends the first escape. A byte above 0x7F at
  // each end would reveal sign extension.
  const char latin8[] = "\xE9t\xE9";
  struct Case {
    UINTN flags;
    const void* format;
    UINT64 arg;
    // The expected characters are listed as 16-bit values for both output widths; with 8-bit
    // output they are simply no larger than 0xFF.
    std::vector<UINT16> expected;
  };
  const CHAR16 formatWithSmiley[] = {u'<', 0x263A, u'>', 0};
  const Case cases[] = {
      {PRINT_FORMAT_UTF16 | PRINT_OUTPUT_UTF16, formatWithSmiley, 0, {u'<', 0x263A, u'>'}},
      {PRINT_FORMAT_UTF16, formatWithSmiley, 0, {u'<', 0x3A, u'>'}},
      {PRINT_OUTPUT_UTF16, "%s", Ptr(smiley16), {0x263A, u'x'}},
      {0, "%s", Ptr(smiley16), {0x3A, u'x'}},
      {PRINT_OUTPUT_UTF16, "%a", Ptr(latin8), {0xE9, u't', 0xE9}},
      {0, "%a", Ptr(latin8), {0xE9, u't', 0xE9}},
      {PRINT_OUTPUT_UTF16, "%c", 0x263A, {0x263A}},
      {0, "%c", 0x263A, {0x3A}},
      {PRINT_OUTPUT_UTF16, "\xE9", 0, {0xE9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    const bool out16 = (c.flags & PRINT_OUTPUT_UTF16) != 0;
    // 32 bytes give the 16 characters passed as the size, even when each of them takes two bytes.
    UINT8 raw[32] = {};
    ASSERT_EQ(CallList(raw, 16, c.flags, c.format, c.arg), c.expected.size());
    std::vector<UINT16> got;
    for (size_t i = 0; i < c.expected.size(); ++i)
      got.push_back(out16 ? static_cast<UINT16>(raw[2 * i] | raw[2 * i + 1] << 8) : raw[i]);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(PrintEngineUtf16, ReentrantFromAnotherFormattingCall) {
  // The nested 8-bit call that builds GUID texts leaves the outer call's arguments in place.
  CHAR16 buffer[128];
  // The length adds up as 36 for the GUID, 17 for the time, 8 for the status, 1 for the number and
  // 3 slashes, 65 in all. Error 40 has no name and prints as 00000028. The final 9 comes out right
  // only if the conversions before it each took exactly one argument.
  EXPECT_EQ(FormatUnicode(buffer, sizeof buffer, u"%g/%t/%r/%d", &kGuid, &kTime, EfiError(40), 9), 65u);
  EXPECT_EQ(std::u16string(buffer), u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C/03/05/2024  09:07/00000028/9");
}

}  // namespace
