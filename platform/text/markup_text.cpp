#include "platform/text/markup_text.h"

#include <cmath>
#include <cstdio>

namespace emu {

namespace {

// Length of the well-formed UTF-8 sequence at `s[i]` whose code point XML 1.0 allows, or 0.
size_t XmlCharacterLength(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') && c != 0x7F ? 1 : 0;
  size_t length;
  uint32_t code;
  if ((c & 0xE0) == 0xC0)
    length = 2, code = c & 0x1F;
  else if ((c & 0xF0) == 0xE0)
    length = 3, code = c & 0x0F;
  else if ((c & 0xF8) == 0xF0)
    length = 4, code = c & 0x07;
  else
    return 0;
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF) return 0;  // overlong or out of range
  if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
  if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls: discouraged in XML
  return length;
}

}  // namespace

std::string MarkupText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    switch (text[i]) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default: break;
    }
    const size_t n = XmlCharacterLength(text, i);
    if (n == 0) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += b;
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

std::string SvgNumber(double value) {
  if (!std::isfinite(value)) return "0";
  char b[48];
  std::snprintf(b, sizeof b, "%.2f", value);
  std::string s = b;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string VirtualTimeText(uint64_t ns) {
  char b[48];
  if (ns == 0) return "0 ms";
  const bool seconds = ns >= 10'000'000'000ull;
  std::snprintf(b, sizeof b, "%.3f", seconds ? ns / 1e9 : ns / 1e6);
  std::string text = b;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + (seconds ? " s" : " ms");
}

}  // namespace emu
