// The trace enable byte at 0xFE1000E8: a memory-mapped byte that earlier boot phases set to say
// whether (and how) software trace output is wanted. Power-on value 0x05.
#pragma once

#include <cstdint>

#include "platform/machine/bus_device.h"
#include "support/board_memory_map.h"

namespace emu {

inline constexpr uint8_t kTraceEnablePowerOn = 0x05;

class TraceEnableByte : public MmioDevice {
 public:
  // Reads of more than one byte return the byte zero-extended; writes keep the low byte.
  uint64_t MmioRead(uint64_t offset, unsigned width) override;
  void MmioWrite(uint64_t offset, unsigned width, uint64_t value) override;

  void Reset() { value_ = powerOn_; }

  uint8_t Value() const { return value_; }
  void SetValue(uint8_t value) { value_ = value; }  // current value
  void SetPowerOnValue(uint8_t value) { powerOn_ = value_ = value; }
  uint64_t ReadCount() const { return reads_; }

 private:
  uint8_t powerOn_ = kTraceEnablePowerOn;
  uint8_t value_ = kTraceEnablePowerOn;
  uint64_t reads_ = 0;
};

}  // namespace emu
