/*
 * Serves a single byte at whatever offset and width is asked, counting the reads.
 */
#include "platform/machine/trace_enable.h"

namespace emu {

uint64_t TraceEnableByte::MmioRead(uint64_t, unsigned) {
  ++reads_;
  return value_;
}

void TraceEnableByte::MmioWrite(uint64_t, unsigned, uint64_t value) { value_ = static_cast<uint8_t>(value); }

}  // namespace emu
