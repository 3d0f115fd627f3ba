#include "platform/text/text_format.h"

#include <cstdio>

namespace emu {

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
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
      out += esc;
    }
  }
  return out;
}

std::string Utf16ToText(const char16_t* text) { return text != nullptr ? Utf16ToText(std::u16string(text)) : ""; }

std::string HexDigits(const uint8_t* data, size_t size) {
  static const char* kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string IndexList(const std::vector<size_t>& indices) {
  std::string text;
  for (size_t i = 0; i < indices.size();) {
    size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(indices[i]);
    if (j > i) text += "-" + std::to_string(indices[j]);
    i = j + 1;
  }
  return text;
}

}  // namespace emu
