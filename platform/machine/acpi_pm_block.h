// The ACPI power-management I/O block at port 0x1800: the PM1 status/enable/control registers at
// 0x1800-0x1807, the power-management timer at 0x1808 and the SMI enable register at 0x1830.
//
// The timer is a free-running 24-bit counter at 3,579,545 Hz, derived from the virtual clock; it
// wraps every 2^24 ticks. Each read of it moves the clock on by a little more than one tick, so a
// loop that polls it always ends, after the same number of reads on every run. The other
// registers hold what is written to them.
//
// A board can have the timer disabled (SetTimerStopped): it then reads the same count on every
// read, while a read still takes its time on the clock.
//
// The block answers on three port ranges; each is a device of its own (Pm1(), Timer(),
// SmiEnable()) for the machine to map.
#pragma once

#include <cstdint>

#include "platform/machine/bus_device.h"
#include "platform/machine/register_block.h"
#include "platform/machine/virtual_clock.h"
#include "support/board_memory_map.h"

namespace emu {

inline constexpr uint16_t kPm1RegistersSize = 8;
inline constexpr uint16_t kPmTimerSize = 4;
inline constexpr uint16_t kSmiEnableSize = 4;

inline constexpr uint64_t kPmTimerFrequencyHz = 3579545;
inline constexpr uint32_t kPmTimerMask = 0xFFFFFF;
inline constexpr uint64_t kPmTimerDefaultAdvanceNs = 280;  // one tick is 279.4 ns

class AcpiPmBlock {
 public:
  explicit AcpiPmBlock(VirtualClock& clock);

  IoDevice& Pm1() { return pm1_; }
  IoDevice& Timer() { return timer_; }
  IoDevice& SmiEnable() { return smiEnable_; }

  void Reset();  // registers to their power-on values; the timer keeps counting

  // Host side.
  uint32_t TimerValue() const;               // what a read would return now, without side effects
  void SetTimerValue(uint32_t ticks);        // the counter reads `ticks` (mod 2^24) at this moment
  void SetTimerAdvancePerRead(uint64_t ns);  // how far each read moves the clock
  // Stopped, the counter keeps the count it had (or is given by SetTimerValue); started again, it
  // counts on from there.
  void SetTimerStopped(bool stopped);
  bool TimerStopped() const { return stopped_; }
  uint64_t TimerReadCount() const { return timerReads_; }
  uint16_t Pm1Status() const { return static_cast<uint16_t>(pm1_.Get(0, 2)); }
  void SetPm1Status(uint16_t value) { pm1_.SetPowerOn(0, 2, value); }
  uint32_t SmiEnableValue() const { return static_cast<uint32_t>(smiEnable_.Get(0, 4)); }
  void SetSmiEnable(uint32_t value) { smiEnable_.SetPowerOn(0, 4, value); }
  RegisterBlock& Pm1Registers() { return pm1_; }
  RegisterBlock& SmiEnableRegister() { return smiEnable_; }

 private:
  class TimerPort : public IoDevice {
   public:
    explicit TimerPort(AcpiPmBlock& block) : block_(block) {}
    uint32_t PortRead(uint16_t offset, unsigned width) override;
    void PortWrite(uint16_t, unsigned, uint32_t) override {}  // read-only

   private:
    AcpiPmBlock& block_;
  };

  VirtualClock& clock_;
  RegisterBlock pm1_{kPm1RegistersSize};
  RegisterBlock smiEnable_{kSmiEnableSize};
  TimerPort timer_{*this};
  uint64_t tickOffset_ = 0;  // added to the ticks elapsed since power-on
  uint64_t advancePerReadNs_ = kPmTimerDefaultAdvanceNs;
  uint64_t timerReads_ = 0;
  bool stopped_ = false;
  uint32_t stoppedValue_ = 0;  // what a stopped timer reads
};

}  // namespace emu
