#include "platform/report/text_format.h"

#include <cstdio>

namespace emu {

// The width counts the digits after 0x and is a minimum: 0x12345 with 4 digits stays 0x12345.
std::string Hex(uint64_t v, int digits) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

std::string HexBytes(const uint8_t* data, size_t size, size_t limit) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < size && i < limit; ++i) {
    std::snprintf(b, sizeof b, "%02X", data[i]);
    if (i) out += ' ';
    out += b;
  }
  if (size > limit) out += " ...";
  return out;
}

std::string Utf16ToText(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // A character beyond U+FFFF arrives as two surrogates and so becomes two escapes.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
      out += esc;
    }
  }
  return out;
}

std::string Utf16ToText(const char16_t* text) { return text != nullptr ? Utf16ToText(std::u16string(text)) : ""; }

}  // namespace emu
