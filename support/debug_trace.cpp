#include "support/debug_trace.h"

#include <stdarg.h>

#include "support/frame/cmos.h"
#include "support/hw.h"
#include "support/print_engine.h"
#include "support/trace_channel.h"

namespace {
constexpr UINTN kDebugMessageSize = 256;

// The trace path is usable when the enable byte is not all ones, has bit 0 set and bit 2 set.
bool TraceEnabled() {
  const UINT8 enable = MmioRead8(kTraceEnableRegister);
  return enable != 0xFF && (enable & 0x01) != 0 && (enable & 0x04) != 0;
}
}  // namespace

void DebugMessage(const char* format, ...) {
  char text[kDebugMessageSize];
  va_list args;
  va_start(args, format);
  const UINT64 length = FormatList(text, kDebugMessageSize, 0, format, args);
  va_end(args);
  if (ReadCmos(kDebugEnableCmosIndex) != 1) return;
  if (length == 0) return;
  if (!TraceEnabled()) return;
  TraceChannel* channel = GetTraceChannel();
  if (channel == nullptr) return;
  SendTraceString(channel, static_cast<UINT32>(length), text);
}

void ReportPostCode(UINT16 code) {
  IoWrite16(kPostCodePort, code);
  DebugMessage("POSTCODE = <%08x>\n", code);
}
