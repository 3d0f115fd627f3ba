#include "platform/text/status_text.h"

#include "support/print_engine.h"

namespace emu {

std::string StatusText(uint64_t status) {
  char text[64];
  FormatAscii(text, sizeof text, 0, "%r", status);
  return text;
}

}  // namespace emu
