#include "platform/machine/trace_decoder.h"

#include <cstring>

#include "platform/text/text_format.h"

namespace emu {
namespace {

bool IsHeaderStore(const TraceStore& s) { return s.offset == kTraceHeaderOffset && s.width == 4; }
// Matched by offset alone, so an end store of the wrong width or value still closes the message;
// DecodeTraceMessage flags it afterwards.
bool IsEndStore(const TraceStore& s) { return s.offset == kTraceEndOffset; }

void AppendBytes(std::string& out, const TraceStore& s) {
  // Lowest byte first: a 2-byte store of 0x4241 appends "AB".
  for (unsigned i = 0; i < s.width; ++i) out.push_back(static_cast<char>((s.value >> (8 * i)) & 0xFF));
}

// Walks the data stores of a message body, field by field.
class BodyReader {
 public:
  BodyReader(std::span<const TraceStore> body, TraceMessage& message) : body_(body), message_(message) {}

  // The next store, which must have the given width; null (and the message flagged) otherwise.
  const TraceStore* Field(unsigned width, const char* what) {
    // The position advances only on success, so a store of the wrong width is not consumed.
    if (next_ >= body_.size()) {
      Fail(std::string(what) + " missing");
      return nullptr;
    }
    const TraceStore& s = body_[next_];
    if (s.width != width) {
      Fail(std::string(what) + " sent as a " + std::to_string(8 * s.width) + "-bit store, expected " +
           std::to_string(8 * width) + "-bit");
      return nullptr;
    }
    ++next_;
    return &s;
  }
  std::span<const TraceStore> Rest() const { return body_.subspan(next_); }

  void Fail(std::string problem) {
    // Only the first problem is kept, which makes the order of the checks decide what is reported.
    if (!message_.malformed) {
      message_.malformed = true;
      message_.problem = std::move(problem);
    }
  }

 private:
  std::span<const TraceStore> body_;
  TraceMessage& message_;
  size_t next_ = 0;
};

}  // namespace

TraceMessage DecodeTraceMessage(std::span<const TraceStore> stores) {
  TraceMessage m;
  m.stores.assign(stores.begin(), stores.end());
  if (stores.empty()) {
    m.malformed = true;
    m.problem = "no stores";
    return m;
  }
  m.timeNs = stores.back().timeNs;
  if (!IsHeaderStore(stores.front())) {
    m.malformed = true;
    m.problem =
        IsEndStore(stores.front()) && stores.size() == 1 ? "end of message without a header" : "data without a header";
    return m;
  }
  m.header = static_cast<uint32_t>(stores.front().value);

  const bool terminated = stores.size() >= 2 && IsEndStore(stores.back());
  std::span<const TraceStore> body = stores.subspan(1, stores.size() - (terminated ? 2 : 1));
  BodyReader reader(body, m);
  // A message cut short is reported as such; the fields it did carry are still decoded.
  if (!terminated) reader.Fail("message not terminated");

  for (const TraceStore& s : body) {
    if (s.offset != kTraceDataOffset) {
      reader.Fail("store at offset " + Hex(s.offset) + " (" + std::to_string(8 * s.width) + "-bit) inside a message");
      return m;
    }
    // The data register takes 8-, 16-, 32- and 64-bit stores only.
    if (s.width != 1 && s.width != 2 && s.width != 4 && s.width != 8) {
      reader.Fail("data store of " + std::to_string(s.width) + " bytes inside a message");
      return m;
    }
  }

  bool fieldsOk = true;
  if ((m.header & kTraceHeaderGuidMask) == kTraceHeaderGuidMask) {
    const TraceStore* low = reader.Field(8, "origin GUID bytes 0-7");
    const TraceStore* high = low ? reader.Field(8, "origin GUID bytes 8-15") : nullptr;
    fieldsOk = high != nullptr;
    if (high) {
      uint8_t bytes[16];
      for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(low->value >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(high->value >> (8 * i));
      }
      std::memcpy(&m.guid, bytes, sizeof bytes);
      m.hasGuid = true;
    }
  }
  if (fieldsOk && (m.header & kTraceHeaderCounter)) {
    const TraceStore* c = reader.Field(4, "message counter");
    fieldsOk = c != nullptr;
    if (c) {
      m.counter = static_cast<uint32_t>(c->value);
      m.hasCounter = true;
    }
  }
  if (fieldsOk && (m.header & kTraceHeaderLength)) {
    if (const TraceStore* l = reader.Field(2, "payload length")) {
      m.length = static_cast<uint16_t>(l->value);
      m.hasLength = true;
      for (const TraceStore& s : reader.Rest()) AppendBytes(m.text, s);
      if (m.text.size() != m.length)
        reader.Fail("payload of " + std::to_string(m.text.size()) + " bytes, length says " + std::to_string(m.length));
    }
  } else if (fieldsOk) {
    for (const TraceStore& s : reader.Rest()) AppendBytes(m.text, s);
    if (size_t nul = m.text.find('\0'); nul != std::string::npos) m.text.resize(nul);
  }

  if (terminated && (stores.back().width != 4 || stores.back().value != 0))
    reader.Fail("end of message sent as " + std::to_string(8 * stores.back().width) + "-bit " +
                Hex(stores.back().value) + ", expected 32-bit 0");
  return m;
}

// Returns at most one message per store. Stores that arrive without a header are collected too,
// and come out as a malformed message at the next end or header store.
std::optional<TraceMessage> TraceDecoder::Feed(const TraceStore& store) {
  if (IsHeaderStore(store)) {
    std::optional<TraceMessage> previous;
    // A new header closes the open message, which is decoded before the next line overwrites its
    // stores.
    if (!pending_.empty()) previous = DecodeTraceMessage(pending_);
    pending_.assign(1, store);
    return previous;
  }
  pending_.push_back(store);
  if (!IsEndStore(store)) return std::nullopt;
  TraceMessage m = DecodeTraceMessage(pending_);
  pending_.clear();
  return m;
}

std::optional<TraceMessage> TraceDecoder::Flush() {
  if (pending_.empty()) return std::nullopt;
  TraceMessage m = DecodeTraceMessage(pending_);
  pending_.clear();
  return m;
}

std::vector<TraceMessage> DecodeTraceStream(std::span<const TraceStore> stores) {
  std::vector<TraceMessage> out;
  TraceDecoder decoder;
  for (const TraceStore& s : stores)
    if (auto m = decoder.Feed(s)) out.push_back(std::move(*m));
  // The flush reports a message still open when the stream ends, flagged as malformed.
  if (auto m = decoder.Flush()) out.push_back(std::move(*m));
  return out;
}

}  // namespace emu
