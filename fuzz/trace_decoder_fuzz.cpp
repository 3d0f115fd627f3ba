// The trace decoder on fuzzed store sequences: what a driver writes to the trace channel reaches
// the simulator's report through it, whatever the driver wrote. Checked beyond surviving: every
// store lands in exactly one message, in order, the streaming and the whole-stream decoders
// agree, and a message that is not flagged malformed says what it holds consistently.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_frame.h"
#include "platform/machine/trace_decoder.h"

namespace {

using fuzzframe::Check;

// Each store is 2 bytes of choice and up to 8 of value: the offset (mostly the three registers,
// else anywhere in the 64-byte block), the width (the four the hardware seam issues) and the value
// in that many bytes.
std::vector<emu::TraceStore> Stores(const uint8_t* data, size_t size) {
  static constexpr uint32_t kOffsets[] = {emu::kTraceDataOffset, emu::kTraceHeaderOffset, emu::kTraceEndOffset};
  static constexpr uint8_t kWidths[] = {1, 2, 4, 8};
  std::vector<emu::TraceStore> stores;
  size_t at = 0;
  uint64_t time = 0;
  while (at + 2 <= size) {
    const uint8_t where = data[at++];
    const uint8_t how = data[at++];
    emu::TraceStore s;
    s.offset = (where & 0x80) != 0 ? where & 0x3F : kOffsets[where % 3];
    s.width = kWidths[how % 4];
    for (size_t i = 0; i < s.width && at < size; ++i) s.value |= static_cast<uint64_t>(data[at++]) << (8 * i);
    time += 10;
    s.timeNs = time;
    stores.push_back(s);
  }
  return stores;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<emu::TraceStore> stores = Stores(data, size);
  const std::vector<emu::TraceMessage> messages = emu::DecodeTraceStream(stores);

  size_t next = 0;
  for (const emu::TraceMessage& m : messages) {
    Check(!m.stores.empty(), "a message without stores");
    for (const emu::TraceStore& s : m.stores) {
      Check(next < stores.size() && s == stores[next], "stores of the messages are not the stream");
      ++next;
    }
    if (m.malformed) {
      Check(!m.problem.empty(), "a malformed message without its reason");
    } else {
      Check(m.stores.front().offset == emu::kTraceHeaderOffset && m.stores.back().offset == emu::kTraceEndOffset,
            "a well-formed message not opened by a header and closed by an end");
      Check(!m.hasLength || m.text.size() == m.length, "payload length differs from the text");
    }
  }
  Check(next == stores.size(), "stores lost between messages");

  emu::TraceDecoder decoder;
  size_t index = 0;
  auto same = [&](const emu::TraceMessage& m) {
    Check(index < messages.size() && m.stores == messages[index].stores && m.text == messages[index].text &&
              m.malformed == messages[index].malformed,
          "streaming decode differs from the whole-stream decode");
    ++index;
  };
  for (const emu::TraceStore& s : stores)
    if (auto m = decoder.Feed(s)) same(*m);
  if (auto m = decoder.Flush()) same(*m);
  Check(index == messages.size(), "streaming decode gave fewer messages");
  return 0;
}
