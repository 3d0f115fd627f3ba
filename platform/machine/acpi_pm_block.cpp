#include "platform/machine/acpi_pm_block.h"

namespace emu {
namespace {

uint64_t TicksAt(uint64_t ns) {
  // Multiplies in 128 bits because a 64-bit product would overflow after about 5,150 seconds of
  // virtual time.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * kPmTimerFrequencyHz / 1000000000u);
}

}  // namespace

AcpiPmBlock::AcpiPmBlock(VirtualClock& clock) : clock_(clock) {}

void AcpiPmBlock::Reset() {
  pm1_.Reset();
  smiEnable_.Reset();
}

uint32_t AcpiPmBlock::TimerValue() const {
  if (stopped_) return stoppedValue_;
  return static_cast<uint32_t>((TicksAt(clock_.NowNs()) + tickOffset_) & kPmTimerMask);
}

void AcpiPmBlock::SetTimerValue(uint32_t ticks) {
  stoppedValue_ = ticks & kPmTimerMask;
  uint64_t now = TicksAt(clock_.NowNs()) & kPmTimerMask;
  tickOffset_ = (static_cast<uint64_t>(ticks) - now) & kPmTimerMask;
}

void AcpiPmBlock::SetTimerStopped(bool stopped) {
  if (stopped == stopped_) return;
  if (stopped) {
    stoppedValue_ = TimerValue();
    stopped_ = true;
  } else {
    stopped_ = false;
    SetTimerValue(stoppedValue_);
  }
}

void AcpiPmBlock::SetTimerAdvancePerRead(uint64_t ns) { advancePerReadNs_ = ns; }

uint32_t AcpiPmBlock::TimerPort::PortRead(uint16_t offset, unsigned width) {
  uint32_t value = block_.TimerValue();
  ++block_.timerReads_;
  block_.clock_.Advance(block_.advancePerReadNs_);
  return static_cast<uint32_t>((value >> (8 * (offset & 3))) & AllOnes(width));
}

}  // namespace emu
