// Numbers, byte runs and UTF-16 names as report and fault text, the one way every part of the
// host platform writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// "0x1F", or zero-padded to `digits` hexadecimal digits ("0x001F").
std::string Hex(uint64_t value, int digits = 0);
// Bytes as "00 01 ..." (at most `limit` of them, then "...").
std::string HexBytes(const uint8_t* data, size_t size, size_t limit = 16);
// Bytes as one run of lower-case hexadecimal digits ("00a1ff"), as digests are written.
std::string HexDigits(const uint8_t* data, size_t size);
// Indices as runs: {0, 1, 2, 5, 7, 8} gives "0-2, 5, 7-8".
std::string IndexList(const std::vector<size_t>& indices);
// A UTF-16 name as UTF-8: printable ASCII as is, every other character as \uXXXX.
std::string Utf16ToText(const std::u16string& text);
// The same for a null-terminated UTF-16 string (null gives "").
std::string Utf16ToText(const char16_t* text);

}  // namespace emu
