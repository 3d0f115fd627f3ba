// What an image wrote on the console, as the tests compare it: UCS-2 narrowed to ASCII, any other
// character shown as '?'.
#pragma once

#include <string>

namespace image_tests {

inline std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace image_tests
