// One software trace channel of the platform's trace hardware: a 64-byte register block (for
// master 72, channel 14 at 0xFE270380) that takes stores and turns them into trace messages. Every
// store is captured in order; complete messages are decoded (see trace_decoder.h) and reported to
// the machine's output log. Reads of the block return 0: the channel is a write-only sink.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/bus_device.h"
#include "support/board_memory_map.h"
#include "platform/machine/output_log.h"
#include "platform/machine/trace_decoder.h"
#include "platform/machine/virtual_clock.h"

namespace emu {

class TraceChannel : public MmioDevice {
 public:
  // `outputs` may be null (a channel on its own, in a test).
  TraceChannel(const VirtualClock& clock, OutputLog* outputs);

  uint64_t MmioRead(uint64_t offset, unsigned width) override;
  void MmioWrite(uint64_t offset, unsigned width, uint64_t value) override;

  // Drops a message in progress; captured stores and messages are kept.
  void Reset();
  // Closes a message still open (reported as malformed: not terminated).
  void Flush();

  const std::vector<TraceStore>& Stores() const { return stores_; }
  const std::vector<TraceMessage>& Messages() const { return messages_; }
  bool MessageOpen() const { return decoder_.MessageOpen(); }
  void Clear();  // forget stores and messages

 private:
  void Deliver(TraceMessage message);

  const VirtualClock& clock_;
  OutputLog* outputs_;
  TraceDecoder decoder_;
  std::vector<TraceStore> stores_;
  std::vector<TraceMessage> messages_;
};

}  // namespace emu
