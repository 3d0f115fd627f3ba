#include "tests/uboot/loader_check/console.h"

#include <stdarg.h>

#include "support/frame/globals.h"
#include "support/print_engine.h"
#include "support/uefi/simple_text_output.h"

void Print(const char* format, ...) {
  CHAR16 line[320];
  va_list args;
  va_start(args, format);
  const UINT64 written = FormatList(line, sizeof line / sizeof line[0], PRINT_OUTPUT_UTF16, format, args);
  va_end(args);
  if (written == 0 || gSystemTable == nullptr || gSystemTable->ConOut == nullptr) return;
  gSystemTable->ConOut->OutputString(gSystemTable->ConOut, line);
}
