// Decoding of the stores a software trace channel receives back into messages.
//
// A message on the channel is a burst of stores into the channel's 64-byte register block: a 32-bit
// header store at offset 0x10 opens it, data stores of 8, 16, 32 or 64 bits at offset 0x00 carry
// its body, and a 32-bit store of 0 at offset 0x30 closes it. The header says what the body holds,
// in this order:
//   bits 16-23 all set: a 16-byte origin GUID, as two 64-bit stores in the GUID's memory order;
//   bit 7:              a 32-bit message counter;
//   bit 9:              a 16-bit payload length, then that many payload bytes in any store widths;
//   bit 9 clear:        the payload inline, NUL padded (the text ends at the first NUL).
// Anything else (a body without a header, a header before the previous message ended, a store at
// another offset, a payload that does not match its length) gives a message flagged malformed,
// with the reason, and the raw stores kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/uefi/guid.h"

namespace emu {

inline constexpr uint32_t kTraceDataOffset = 0x00;
inline constexpr uint32_t kTraceHeaderOffset = 0x10;
inline constexpr uint32_t kTraceEndOffset = 0x30;

inline constexpr uint32_t kTraceHeaderGuidMask = 0x00FF0000;  // all set: origin GUID follows
inline constexpr uint32_t kTraceHeaderCounter = 1u << 7;      // 32-bit counter follows
inline constexpr uint32_t kTraceHeaderLength = 1u << 9;       // 16-bit payload length follows

// One store into the channel's register block.
struct TraceStore {
  uint32_t offset = 0;
  uint8_t width = 0;  // bytes
  uint64_t value = 0;
  uint64_t timeNs = 0;
  bool operator==(const TraceStore& other) const = default;
};

struct TraceMessage {
  uint32_t header = 0;
  bool hasGuid = false;
  EFI_GUID guid{};
  bool hasCounter = false;
  uint32_t counter = 0;
  bool hasLength = false;
  uint16_t length = 0;
  std::string text;                // payload bytes as received (no terminator added)
  std::vector<TraceStore> stores;  // every store of the message, the header and the end included
  bool malformed = false;
  std::string problem;  // the first thing wrong with a malformed message
  uint64_t timeNs = 0;  // virtual time of the store that closed the message
};

// Decodes the stores of one message (from its header store to its end store).
TraceMessage DecodeTraceMessage(std::span<const TraceStore> stores);

// Splits a stream of stores into messages as they arrive.
class TraceDecoder {
 public:
  // Takes the next store; returns the message it completes, if any (a header store completes a
  // message still open, as malformed).
  std::optional<TraceMessage> Feed(const TraceStore& store);
  // Closes a message still open (as malformed: not terminated).
  std::optional<TraceMessage> Flush();
  bool MessageOpen() const { return !pending_.empty(); }
  void Reset() { pending_.clear(); }

 private:
  std::vector<TraceStore> pending_;
};

// Decodes a whole stream; a message left open at the end is included, flagged malformed.
std::vector<TraceMessage> DecodeTraceStream(std::span<const TraceStore> stores);

}  // namespace emu
