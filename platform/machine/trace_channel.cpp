#include "platform/machine/trace_channel.h"

namespace emu {

TraceChannel::TraceChannel(const VirtualClock& clock, OutputLog* outputs) : clock_(clock), outputs_(outputs) {}

// The channel's registers are write-only: a read has no register to answer it.
uint64_t TraceChannel::MmioRead(uint64_t offset, unsigned width) {
  RecordUnimplementedAccess("trace channel", offset, width, false, 0);
  return 0;
}

void TraceChannel::MmioWrite(uint64_t offset, unsigned width, uint64_t value) {
  TraceStore store{static_cast<uint32_t>(offset), static_cast<uint8_t>(width), value & AllOnes(width), clock_.NowNs()};
  stores_.push_back(store);
  if (auto message = decoder_.Feed(store)) Deliver(std::move(*message));
}

void TraceChannel::Deliver(TraceMessage message) {
  // Copied here first, because the next line moves the message away.
  messages_.push_back(message);
  if (outputs_) outputs_->AddTraceMessage(std::move(message));
}

void TraceChannel::Reset() { decoder_.Reset(); }

void TraceChannel::Flush() {
  if (auto message = decoder_.Flush()) Deliver(std::move(*message));
}

void TraceChannel::Clear() {
  stores_.clear();
  messages_.clear();
  // Without this, stores already held by the decoder would surface in a later message.
  decoder_.Reset();
}

}  // namespace emu
