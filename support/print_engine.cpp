// The formatted print engine. One pass over the format; each element (a plain character, a line
// break or a '%' conversion) becomes an argument text that is emitted with its padding straight
// into the caller's buffer. Numbers, GUIDs, times and unknown statuses are built in a small value
// buffer on the stack; nothing is allocated and nothing survives the call.
#include "support/print_engine.h"

#include "support/status_names.h"
#include "support/uefi/guid.h"
#include "support/uefi/time.h"

namespace {

constexpr UINTN kModeFlags = PRINT_OUTPUT_UTF16 | PRINT_FORMAT_UTF16 | PRINT_COUNT_ONLY;

// Numbers are converted here (a NUL, then the digits least significant first); GUID, time and
// unknown-status texts are formatted here by a nested 8-bit call.
constexpr UINT64 kValueBufferSize = 38;

constexpr CHAR8 kDigits[] = "0123456789ABCDEF";
constexpr CHAR8 kCrLf[] = "\r\n";
constexpr CHAR8 kCr[] = "\r";
constexpr CHAR8 kNullString[] = "<null string>";
constexpr CHAR8 kNullGuid[] = "<null guid>";
constexpr CHAR8 kNullTime[] = "<null time>";
constexpr CHAR8 kGuidFormat[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 kTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 kStatusFormat[] = "%08X";

// Flags of one element, parsed from the conversion.
enum ElementFlag : UINT32 {
  kLeftJustify = 1u << 0,     // '-'
  kPlusSign = 1u << 1,        // '+'
  kBlankSign = 1u << 2,       // ' '
  kCommaGrouping = 1u << 3,   // ','
  kLongArgument = 1u << 4,    // 'l' / 'L'
  kZeroFlag = 1u << 5,        // '0' (also set by X and p)
  kHexRadix = 1u << 6,        // x X p
  kWidthGiven = 1u << 7,      // digits or '*' before any '.'
  kPrecisionGiven = 1u << 8,  // '.'
  kUnsignedValue = 1u << 9,   // u
};

// The text one element prints and how to print it.
struct Element {
  UINT32 flags;
  UINT64 width;
  UINT64 precision;
  const UINT8* text;  // first character; for a reversed text the most significant digit
  UINT32 textWidth;   // 1 for 8-bit texts, 2 for UTF-16 texts
  bool reversed;      // a number, read backwards down to the NUL in front of its digits
  bool zeroPad;       // pad with '0' after the prefix instead of spaces before it
  bool comma;         // insert ',' every three digits
  UINT32 prefix;      // 0, ' ', '+' or '-'
  UINT64 count;       // characters of the text, prefix and separators included
  UINT32 group;       // digits already in the current group of three
};

inline UINT32 ReadChar16(const UINT8* p) { return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8); }

// A width template argument of 0 stands for a width chosen at run time (1 or 2, passed beside it).
// The 8-bit and the UTF-16 mode each have their own copy of the engine with the widths folded in;
// the two mixed modes (an 8-bit format into UTF-16 text and the other way round), which no hot
// path uses, share one copy that reads and writes by the run-time widths.
inline constexpr UINTN kRuntimeWidth = 0;

template <UINTN kWidth>
inline UINTN Width(UINTN runtimeWidth) {
  return kWidth != kRuntimeWidth ? kWidth : runtimeWidth;
}

template <UINTN kFormatWidth>
inline UINT32 ReadFormatChar(const UINT8* p, UINTN formatWidth) {
  if (Width<kFormatWidth>(formatWidth) == 1) {
    return p[0];
  } else {
    return ReadChar16(p);
  }
}

inline bool IsDecimalDigit(UINT32 c) { return c - '0' <= 9; }

// Writes one output character (a UTF-16 one low byte first) and returns the next position.
// Copy loops keep the position in a local: a store through a byte pointer could otherwise alias
// the position variable itself and force it through memory after every character.
template <UINTN kOutputWidth>
inline UINT8* StoreChar(UINT8* position, UINT32 c, UINTN outputWidth) {
  const UINTN width = Width<kOutputWidth>(outputWidth);
  position[0] = static_cast<UINT8>(c);
  if (width == 2) position[1] = static_cast<UINT8>(c >> 8);
  return position + width;
}

// Counts stop here, far beyond any buffer the engine accepts (and below 2^63, so that one more
// padding of up to 2^63 - 1 characters cannot wrap them).
inline constexpr UINT64 kCountCeiling = 1ull << 62;

// The caller's buffer as a sequence of output characters. With no buffer (count-only mode) both
// pointers are null, nothing is written and only the count grows.
template <UINTN kOutputWidth>
struct Output {
  UINT8* position;
  UINT8* end;  // the slot reserved for the terminator
  UINT64 count;
  UINTN runtimeWidth;  // the output width when kOutputWidth is kRuntimeWidth

  UINTN Width() const { return ::Width<kOutputWidth>(runtimeWidth); }
  // Characters that still fit: the byte distance halved for UTF-16 text.
  UINT64 Room() const { return static_cast<UINT64>(end - position) >> (Width() - 1); }

  void Put(UINT32 c) {
    if (position < end) position = StoreChar<kOutputWidth>(position, c, runtimeWidth);
    ++count;
  }

  // `amount` copies of c; an amount of zero or below (a negative difference) prints nothing.
  void Fill(UINT32 c, INT64 amount) {
    if (amount <= 0) return;
    // Two paddings near 2^63 would wrap the count back to a small number: it stops at the ceiling.
    count += static_cast<UINT64>(amount);
    if (count > kCountCeiling) count = kCountCeiling;
    UINT64 n = Room();
    if (static_cast<UINT64>(amount) < n) n = static_cast<UINT64>(amount);
    UINT8* p = position;
    for (; n != 0; --n) p = StoreChar<kOutputWidth>(p, c, runtimeWidth);
    position = p;
  }
};

inline INT64 Difference(UINT64 a, UINT64 b) { return static_cast<INT64>(a - b); }

// A text that needs no padding (no width, no precision) is measured while it is copied.
template <UINTN kOutputWidth>
void EmitUnpadded(Output<kOutputWidth>& out, const Element& e) {
  UINT8* p = out.position;
  UINT8* const end = out.end;
  const UINT8* t = e.text;
  UINT64 n = 0;
  if (e.textWidth == 1) {
    for (UINT32 c = t[0]; c != 0; c = t[++n])
      if (p < end) p = StoreChar<kOutputWidth>(p, c, out.runtimeWidth);
  } else {
    for (UINT32 c = ReadChar16(t); c != 0; c = ReadChar16(t + 2 * ++n))
      if (p < end) p = StoreChar<kOutputWidth>(p, c, out.runtimeWidth);
  }
  out.position = p;
  out.count += n;
  // The default precision is 0 for strings and 1 otherwise, so the only padding left is the one
  // space of an empty one-character text ("%c" of 0); before or after an empty text is the same.
  if (n == 0) out.Fill(' ', static_cast<INT64>(e.precision));
}

template <UINTN kOutputWidth>
__attribute__((always_inline)) inline void Emit(Output<kOutputWidth>& out, Element& e) {
  if (!e.reversed && (e.flags & (kWidthGiven | kPrecisionGiven)) == 0) {
    EmitUnpadded(out, e);
    return;
  }
  if (!e.reversed) {
    const bool limited = (e.flags & kPrecisionGiven) != 0;
    UINT64 count = 0;
    if (e.textWidth == 1) {
      while ((!limited || count < e.precision) && e.text[count] != 0) ++count;
    } else {
      while ((!limited || count < e.precision) && ReadChar16(e.text + 2 * count) != 0) ++count;
    }
    e.count = count;
  }
  if (e.precision < e.count) e.precision = e.count;

  if ((e.flags & (kWidthGiven | kLeftJustify)) == kWidthGiven) out.Fill(' ', Difference(e.width, e.precision));

  if (e.zeroPad) {
    if (e.prefix != 0) out.Put(e.prefix);
    out.Fill('0', Difference(e.precision, e.count));
  } else {
    out.Fill(' ', Difference(e.precision, e.count));
    if (e.prefix != 0) out.Put(e.prefix);
  }

  UINT64 index = e.prefix != 0 ? 1 : 0;
  if (e.reversed) {
    // Digits are 8-bit, read from the most significant one down to the NUL in front of them.
    const UINT8* digit = e.text;
    if (!e.comma) {
      // Without separators every place after the prefix is one digit.
      UINT64 n = e.count - index;
      out.count += n;
      UINT64 room = out.Room();
      if (n > room) n = room;
      UINT8* p = out.position;
      for (; n != 0; --n) p = StoreChar<kOutputWidth>(p, *digit--, out.runtimeWidth);
      out.position = p;
    } else {
      while (index < e.count && *digit != 0) {
        out.Put(*digit--);
        ++index;
        if (++e.group == 3) {
          e.group = 0;
          ++index;
          if (index < e.count) out.Put(',');
        }
      }
    }
  } else {
    // The count stops before the text's NUL, so every counted character is printed.
    UINT64 n = e.count;
    out.count += n;
    UINT64 room = out.Room();
    if (n > room) n = room;
    const UINT8* t = e.text;
    UINT8* p = out.position;
    if (e.textWidth == 1) {
      for (; n != 0; --n) p = StoreChar<kOutputWidth>(p, *t++, out.runtimeWidth);
    } else {
      for (; n != 0; --n, t += 2) p = StoreChar<kOutputWidth>(p, ReadChar16(t), out.runtimeWidth);
    }
    out.position = p;
  }

  if ((e.flags & (kWidthGiven | kLeftJustify)) == (kWidthGiven | kLeftJustify))
    out.Fill(' ', Difference(e.width, e.precision));
}

// Converts a number argument into the value buffer and sets up its element.
void PrepareNumber(Element& e, UINT32 conversion, va_list* args, CHAR8* valueBuffer) {
  switch (conversion) {
    case 'u': e.flags = (e.flags & ~kPlusSign) | kUnsignedValue; break;
    case 'X': e.flags |= kZeroFlag | kHexRadix; break;
    case 'x': e.flags |= kHexRadix; break;
    case 'p':
      e.flags = (e.flags & ~(kBlankSign | kPlusSign | kZeroFlag)) | kLongArgument | kZeroFlag | kHexRadix;
      break;
    default:  // 'd'
      break;
  }

  INT64 value = (e.flags & kLongArgument) != 0 ? static_cast<INT64>(va_arg(*args, UINT64))
                                               : static_cast<INT64>(va_arg(*args, int));

  if ((e.flags & kBlankSign) != 0) e.prefix = ' ';
  if ((e.flags & kPlusSign) != 0) e.prefix = '+';

  UINT64 magnitude;
  const bool hex = (e.flags & kHexRadix) != 0;
  if (!hex) {
    e.comma = (e.flags & kCommaGrouping) != 0;
    if (e.comma) {
      e.flags &= ~kZeroFlag;
      e.precision = 1;
    }
    if ((e.flags & kUnsignedValue) == 0 && value < 0) {
      e.prefix = '-';
      e.flags |= kPlusSign;
      magnitude = 0 - static_cast<UINT64>(value);
    } else if ((e.flags & (kUnsignedValue | kLongArgument)) == kUnsignedValue) {
      magnitude = static_cast<UINT32>(value);
    } else {
      magnitude = static_cast<UINT64>(value);
    }
  } else {
    e.comma = false;
    magnitude = ((e.flags & kLongArgument) == 0 && value < 0) ? static_cast<UINT32>(value) : static_cast<UINT64>(value);
  }

  valueBuffer[0] = 0;
  UINT64 digits = 0;
  const bool zeroAndNoPrecision = magnitude == 0 && e.precision == 0;
  if (hex) {
    do {
      valueBuffer[++digits] = kDigits[magnitude & 0xF];
      magnitude >>= 4;
    } while (magnitude != 0);
  } else {
    do {
      valueBuffer[++digits] = static_cast<CHAR8>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
  }
  if (zeroAndNoPrecision) digits = 0;  // "%.0d" of 0 prints no digit

  UINT64 count = digits;
  e.group = (count % 3 == 0) ? 0 : static_cast<UINT32>(3 - count % 3);
  if (e.comma && count > 0) count += (count - 1) / 3;
  if (e.prefix != 0) {
    ++count;
    ++e.precision;
  }
  e.count = count;
  e.text = reinterpret_cast<const UINT8*>(valueBuffer + digits);
  e.textWidth = 1;
  e.reversed = true;
  e.zeroPad = true;
  if ((e.flags & (kZeroFlag | kWidthGiven | kLeftJustify | kPrecisionGiven)) == (kZeroFlag | kWidthGiven))
    e.precision = e.width;
}

void SetText8(Element& e, const CHAR8* text) {
  e.text = reinterpret_cast<const UINT8*>(text);
  e.textWidth = 1;
}

void PrepareStatus(Element& e, EFI_STATUS status, CHAR8* valueBuffer) {
  if ((status & kEfiErrorBit) != 0) {
    const EFI_STATUS number = status & ~kEfiErrorBit;
    if (number >= 1 && number <= kErrorStatusNameCount) {
      SetText8(e, ErrorStatusNames[number - 1]);
      return;
    }
  } else if (status < kWarningStatusNameCount) {
    SetText8(e, WarningStatusNames[status]);
    return;
  }
  // Eight hexadecimal digits of the low 32 bits; the error bit is not shown.
  FormatAscii(valueBuffer, kValueBufferSize, 0, kStatusFormat, static_cast<int>(static_cast<UINT32>(status)));
  SetText8(e, valueBuffer);
}

// Reads the flags, width and precision of the conversion whose first character is at `p` into
// `e`; returns the conversion character, with `p` resting on it (or on the NUL that ended the
// format).
// Inlined into each Run: the parse is on the hot path of every conversion.
template <UINTN kFormatWidth>
[[gnu::always_inline]] inline UINT32 ParseConversion(Element& e, const UINT8*& p, va_list* args, UINTN formatWidth) {
  const UINTN fw = Width<kFormatWidth>(formatWidth);
  e.flags = 0;
  e.width = 0;
  e.precision = 1;
  e.reversed = false;
  e.zeroPad = false;
  e.comma = false;
  e.prefix = 0;
  e.count = 0;
  e.group = 0;

  UINT32 conversion;
  for (;;) {
    conversion = ReadFormatChar<kFormatWidth>(p, fw);
    switch (conversion) {
      case '.': e.flags |= kPrecisionGiven; break;
      case '-': e.flags |= kLeftJustify; break;
      case '+': e.flags |= kPlusSign; break;
      case ' ': e.flags |= kBlankSign; break;
      case ',': e.flags |= kCommaGrouping; break;
      case 'l':
      case 'L': e.flags |= kLongArgument; break;
      case '*': {
        const UINT64 value = va_arg(*args, UINT64);
        if ((e.flags & kPrecisionGiven) == 0) {
          e.flags |= kWidthGiven;
          e.width = value;
        } else {
          e.precision = value;
        }
        break;
      }
      case '0':
        if ((e.flags & kPrecisionGiven) == 0) e.flags |= kZeroFlag;
        [[fallthrough]];
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        UINT64 number = 0;
        UINT32 digit = conversion;
        do {
          number = number * 10 + (digit - '0');
          p += fw;
          digit = ReadFormatChar<kFormatWidth>(p, fw);
        } while (IsDecimalDigit(digit));
        if ((e.flags & kPrecisionGiven) == 0) {
          e.flags |= kWidthGiven;
          e.width = number;
        } else {
          e.precision = number;
        }
        continue;  // p already rests on the character after the run
      }
      case 0:
        // The format ends inside the conversion: the NUL stays for the main loop.
        e.precision = 0;
        return conversion;
      default: return conversion;
    }
    p += fw;
  }
}

// Fills `e` for the argument of `conversion` (a line break excepted): a number, a character, a
// string, a GUID, a time or a status; any other character stands for itself. One copy serves
// every format and output width.
void PrepareArgument(Element& e, UINT32 conversion, va_list* args, CHAR8* valueBuffer, UINT8* charText) {
  switch (conversion) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p': PrepareNumber(e, conversion, args, valueBuffer); break;
    case 'c': {
      const UINT64 value = va_arg(*args, UINT64);
      charText[0] = static_cast<UINT8>(value);
      charText[1] = static_cast<UINT8>(value >> 8);
      e.text = charText;
      e.textWidth = 2;
      break;
    }
    case 'a': {
      const CHAR8* s = va_arg(*args, const CHAR8*);
      SetText8(e, s != nullptr ? s : kNullString);
      if ((e.flags & kPrecisionGiven) == 0) e.precision = 0;
      break;
    }
    case 's':
    case 'S': {
      const CHAR16* s = va_arg(*args, const CHAR16*);
      if (s != nullptr) {
        e.text = reinterpret_cast<const UINT8*>(s);
        e.textWidth = 2;
      } else {
        SetText8(e, kNullString);
      }
      if ((e.flags & kPrecisionGiven) == 0) e.precision = 0;
      break;
    }
    case 'g': {
      const EFI_GUID* g = va_arg(*args, const EFI_GUID*);
      if (g == nullptr) {
        SetText8(e, kNullGuid);
      } else {
        FormatAscii(valueBuffer, kValueBufferSize, 0, kGuidFormat, g->Data1, g->Data2, g->Data3, g->Data4[0],
                    g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5], g->Data4[6], g->Data4[7]);
        SetText8(e, valueBuffer);
      }
      break;
    }
    case 't': {
      const EFI_TIME* t = va_arg(*args, const EFI_TIME*);
      if (t == nullptr) {
        SetText8(e, kNullTime);
      } else {
        FormatAscii(valueBuffer, kValueBufferSize, 0, kTimeFormat, t->Month, t->Day, t->Year, t->Hour, t->Minute);
        SetText8(e, valueBuffer);
      }
      break;
    }
    case 'r': PrepareStatus(e, va_arg(*args, EFI_STATUS), valueBuffer); break;
    default:
      // Any other character, '%' and the NUL included, stands for itself.
      charText[0] = static_cast<UINT8>(conversion);
      charText[1] = static_cast<UINT8>(conversion >> 8);
      e.text = charText;
      e.textWidth = 2;
      break;
  }
}

template <UINTN kFormatWidth, UINTN kOutputWidth>
UINT64 Run(UINT8* buffer, UINT64 bufferSize, bool countOnly, const UINT8* format, va_list* args, UINTN formatWidth,
           UINTN outputWidth) {
  const UINTN fw = Width<kFormatWidth>(formatWidth);
  const UINTN ow = Width<kOutputWidth>(outputWidth);
  Output<kOutputWidth> out;
  out.count = 0;
  out.runtimeWidth = ow;
  if (countOnly) {
    out.position = nullptr;
    out.end = nullptr;
  } else {
    out.position = buffer;
    out.end = buffer + (bufferSize - 1) * ow;
  }

  CHAR8 valueBuffer[kValueBufferSize];
  UINT8 charText[4];  // a one-character UTF-16 text and its NUL
  charText[2] = 0;
  charText[3] = 0;

  const UINT8* f = format;
  UINT32 c = ReadFormatChar<kFormatWidth>(f, fw);
  while (c != 0 && (countOnly || out.position < out.end)) {
    // Plain characters and line breaks outside a conversion need no element set-up.
    if (c != '%') {
      if (c == '\n') {
        f += fw;
        if (ReadFormatChar<kFormatWidth>(f, fw) == '\r') f += fw;
        out.Put('\r');
        out.Put('\n');
        c = ReadFormatChar<kFormatWidth>(f, fw);
      } else if (c == '\r') {
        f += fw;
        out.Put('\r');
        if (ReadFormatChar<kFormatWidth>(f, fw) == '\n') {
          f += fw;
          out.Put('\n');
        }
        c = ReadFormatChar<kFormatWidth>(f, fw);
      } else {
        // A run of plain characters, copied while the buffer has room and counted in full.
        UINT8* p = out.position;
        UINT8* const end = out.end;
        UINT64 n = 0;
        do {
          if (p < end) p = StoreChar<kOutputWidth>(p, c, ow);
          ++n;
          f += fw;
          c = ReadFormatChar<kFormatWidth>(f, fw);
        } while (c > '%' || (c != '%' && c != '\n' && c != '\r' && c != 0));
        out.position = p;
        out.count += n;
      }
      continue;
    }

    Element e;
    const UINT8* p = f + fw;
    const UINT32 conversion = ParseConversion<kFormatWidth>(e, p, args, fw);
    // Where the format resumes: after the conversion character, or on the NUL that ended it.
    f = conversion == 0 ? p : p + fw;

    if (conversion == '\n') {
      if (ReadFormatChar<kFormatWidth>(f, fw) == '\r') f += fw;
      SetText8(e, kCrLf);
    } else if (conversion == '\r') {
      if (ReadFormatChar<kFormatWidth>(f, fw) == '\n') {
        f += fw;
        SetText8(e, kCrLf);
      } else {
        SetText8(e, kCr);
      }
    } else {
      PrepareArgument(e, conversion, args, valueBuffer, charText);
    }

    Emit(out, e);
    c = ReadFormatChar<kFormatWidth>(f, fw);
  }

  if (countOnly) return out.count;
  out.position[0] = 0;
  if (ow == 2) out.position[1] = 0;
  return static_cast<UINT64>(out.position - buffer) >> (ow - 1);
}

}  // namespace

UINT64 FormatList(void* buffer, UINT64 bufferSize, UINTN flags, const void* format, va_list args) {
  flags &= kModeFlags;
  const bool countOnly = (flags & PRINT_COUNT_ONLY) != 0;
  if (bufferSize != 0 || countOnly) {
    if (format == nullptr) return 0;
    if (!countOnly && buffer == nullptr) return 0;
  }
  if (bufferSize > MAX_STRING_LENGTH) return 0;

  const bool formatUtf16 = (flags & PRINT_FORMAT_UTF16) != 0;
  const bool outputUtf16 = (flags & PRINT_OUTPUT_UTF16) != 0;
  const UINTN formatLength =
      formatUtf16 ? Utf16Length(static_cast<const CHAR16*>(format)) : AsciiLength(static_cast<const CHAR8*>(format));
  if (formatLength > MAX_STRING_LENGTH) return 0;
  if (!countOnly && bufferSize == 0) return 0;

  UINT8* out = static_cast<UINT8*>(buffer);
  const UINT8* in = static_cast<const UINT8*>(format);
  va_list copy;
  va_copy(copy, args);
  UINT64 result;
  if (formatUtf16 != outputUtf16) {
    result = Run<kRuntimeWidth, kRuntimeWidth>(out, bufferSize, countOnly, in, &copy, formatUtf16 ? 2 : 1,
                                               outputUtf16 ? 2 : 1);
  } else if (formatUtf16) {
    result = Run<2, 2>(out, bufferSize, countOnly, in, &copy, 2, 2);
  } else {
    result = Run<1, 1>(out, bufferSize, countOnly, in, &copy, 1, 1);
  }
  va_end(copy);
  return result;
}

UINT64 FormatAscii(char* buffer, UINT64 bufferSize, UINTN flags, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const UINT64 result = FormatList(buffer, bufferSize, flags, format, args);
  va_end(args);
  return result;
}

UINT64 FormatUnicode(CHAR16* buffer, UINT64 bufferSizeInBytes, const CHAR16* format, ...) {
  va_list args;
  va_start(args, format);
  const UINT64 result =
      FormatList(buffer, bufferSizeInBytes / 2, PRINT_FORMAT_UTF16 | PRINT_OUTPUT_UTF16, format, args);
  va_end(args);
  return result;
}
