// Text and numbers as they go into the report's SVG and HTML: escaped for markup, every byte that
// is not well-formed UTF-8 or not allowed in XML shown as \xNN, so that any report text (a
// malformed trace message, a name with odd characters) still gives a well-formed document.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

// `text` with & < > " ' as entities and bytes XML cannot carry as "\xNN".
std::string MarkupText(const std::string& text);
// A coordinate or length for SVG: "12.5", "0", "-3.25" (at most two decimals, no exponent).
std::string SvgNumber(double value);
// A virtual time for people: "0 ms", "1.304 ms", "10 ms", "105.707 ms", "12.5 s" (milliseconds below
// 10 s, to the microsecond).
std::string VirtualTimeText(uint64_t ns);

}  // namespace emu
