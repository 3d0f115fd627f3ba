/*
 * Latches each POST write, cut to its width, and records it with the virtual time both locally and
 * in the output log if there is one.
 */
#include "platform/machine/post_port.h"

namespace emu {

PostPort::PostPort(const VirtualClock& clock, OutputLog* outputs) : clock_(clock), outputs_(outputs) {}

uint32_t PostPort::PortRead(uint16_t, unsigned width) { return static_cast<uint32_t>(latch_ & AllOnes(width)); }

void PostPort::PortWrite(uint16_t, unsigned width, uint32_t value) {
  value = static_cast<uint32_t>(value & AllOnes(width));
  latch_ = value;
  writes_.push_back({value, static_cast<uint8_t>(width), clock_.NowNs()});
  if (outputs_) outputs_->AddPostCode(clock_.NowNs(), value, static_cast<uint8_t>(width));
}

void PostPort::Reset() { latch_ = 0; }

// Taken from the write log and not the latch, so the last code survives Reset but not ClearWrites.
std::optional<uint32_t> PostPort::LastCode() const {
  if (writes_.empty()) return std::nullopt;
  return writes_.back().value;
}

}  // namespace emu
