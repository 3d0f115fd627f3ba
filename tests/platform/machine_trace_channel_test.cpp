// The trace channel: stores are captured in order and decoded back into messages; broken streams
// give messages flagged malformed and the decoder recovers at the next header. The POST port and
// the channel feed one ordered output log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "support/hw.h"

namespace {

// Sends stores to the emulated trace channel at its header, data and end offsets and checks the
// messages that the machine decodes from them. SendWellFormed builds a reference message out of
// SendGuid and SendText; the malformed cases send a broken stream first and then this message. The
// stores reach the machine without naming it, so a test has to construct its machine before
// sending. Other tests decode a list of stores with no device involved, or check the separate
// trace enable byte.
constexpr uint64_t kData = kTraceChannelBase + 0x00;
constexpr uint64_t kHeader = kTraceChannelBase + 0x10;
constexpr uint64_t kEnd = kTraceChannelBase + 0x30;
constexpr uint32_t kHeaderWord = 0x01FF0242;  // GUID, length, string
constexpr EFI_GUID kOrigin = Guid("c5046efd-7bc3-4206-987c-32da45026e6d");
// The text is 21 visible characters plus carriage return and line feed, 23 bytes without the
// terminating NUL.
const char kText[] = "POSTCODE = <00007600>\r\n";

// Copying through memcpy allows any alignment, which matters for pointers into the text.
uint64_t Load64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void SendGuid() {
  // The GUID goes out as its 16 bytes lie in memory, in two 64-bit stores. The decoder flags
  // narrower pieces as malformed.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&kOrigin);
  MmioWrite64(kData, Load64(bytes));
  MmioWrite64(kData, Load64(bytes + 8));
}

// The 23-byte text as 2 x 64, 1 x 32, 1 x 16, 1 x 8 bit stores.
void SendText() {
  const char* t = kText;
  MmioWrite64(kData, Load64(t));
  MmioWrite64(kData, Load64(t + 8));
  uint32_t d;
  std::memcpy(&d, t + 16, 4);
  MmioWrite32(kData, d);
  uint16_t w;
  std::memcpy(&w, t + 20, 2);
  MmioWrite16(kData, w);
  // Index 22 is the line feed, the last character; the NUL after it is not sent.
  MmioWrite8(kData, static_cast<uint8_t>(t[22]));
}

void SendWellFormed() {
  MmioWrite32(kHeader, kHeaderWord);
  SendGuid();
  // The length is a 16-bit store that counts the text alone. It has to match the bytes sent by
  // SendText or the message is flagged.
  MmioWrite16(kData, 23);
  SendText();
  MmioWrite32(kEnd, 0);
}

TEST(MachineTraceChannel, DecodesTheMessageOfAPostCode) {
  // Guards the 23 and the fixed offsets written into the senders, which would not follow a change
  // of the text.
  ASSERT_EQ(std::strlen(kText), 23u);
  emu::Machine machine;
  machine.Advance(500);
  SendWellFormed();

  ASSERT_EQ(machine.Trace().Messages().size(), 1u);
  const emu::TraceMessage& m = machine.Trace().Messages()[0];
  EXPECT_FALSE(m.malformed) << m.problem;
  EXPECT_EQ(m.header, kHeaderWord);
  EXPECT_TRUE(m.hasGuid);
  EXPECT_TRUE(GuidEquals(m.guid, kOrigin));
  EXPECT_FALSE(m.hasCounter);
  EXPECT_TRUE(m.hasLength);
  EXPECT_EQ(m.length, 23);
  EXPECT_EQ(m.text, kText);
  EXPECT_EQ(m.timeNs, 500u);

  // Raw stores in order: header, 2 GUID, length, 5 text, end.
  const std::vector<std::pair<uint32_t, uint8_t>> shape = {{0x10, 4}, {0, 8}, {0, 8}, {0, 2}, {0, 8},
                                                           {0, 8},    {0, 4}, {0, 2}, {0, 1}, {0x30, 4}};
  // An assertion rather than an expectation, because the loop below indexes the stores by the size
  // of the expected list.
  ASSERT_EQ(m.stores.size(), shape.size());
  for (size_t i = 0; i < shape.size(); ++i) {
    EXPECT_EQ(m.stores[i].offset, shape[i].first) << i;
    EXPECT_EQ(m.stores[i].width, shape[i].second) << i;
  }
  // The channel's raw record equals the stores of its single message, so none were dropped or
  // added around it.
  EXPECT_EQ(machine.Trace().Stores(), m.stores);
  EXPECT_FALSE(machine.Trace().MessageOpen());
  EXPECT_EQ(MmioRead32(kData), 0u) << "the channel is write-only";
}

TEST(MachineTraceChannel, PostCodesAndMessagesShareOneOrderedLog) {
  emu::Machine machine;
  IoWrite16(emu::kPostPort, 0x7600);
  machine.Advance(100);
  SendWellFormed();
  IoWrite8(emu::kPostPort, 0x42);

  const auto& out = machine.Outputs();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].kind, emu::OutputKind::kPostCode);
  EXPECT_EQ(out[0].postCode, 0x7600u);
  EXPECT_EQ(out[0].postWidth, 2);
  EXPECT_EQ(out[0].Describe(), "POST 0x7600");
  EXPECT_EQ(out[1].kind, emu::OutputKind::kTraceMessage);
  EXPECT_EQ(out[1].timeNs, 100u);
  EXPECT_EQ(out[1].Describe(), "TRACE \"POSTCODE = <00007600>\\r\\n\"");
  EXPECT_EQ(out[2].Describe(), "POST 0x42");
  EXPECT_EQ(machine.Post().Writes(), (std::vector<emu::PostCodeWrite>{{0x7600, 2, 0}, {0x42, 1, 100}}));
  EXPECT_EQ(IoRead8(emu::kPostPort), 0x42);
}

TEST(MachineTraceChannel, HeaderBitsSelectTheFields) {
  emu::Machine machine;
  // Counter before the length.
  MmioWrite32(kHeader, kHeaderWord | emu::kTraceHeaderCounter);
  SendGuid();
  // The counter is a 32-bit store between the GUID and the length. Sent in another place, it would
  // be taken for a different field.
  MmioWrite32(kData, 7);
  MmioWrite16(kData, 2);
  // The low byte comes first in the stream, so 'k' in bits 0-7 and 'o' in bits 8-15 read as "ko".
  MmioWrite16(kData, 'o' << 8 | 'k');
  MmioWrite32(kEnd, 0);
  // No length: inline text, NUL padded in three 64-bit stores; no GUID either.
  MmioWrite32(kHeader, 0x01000042);
  MmioWrite64(kData, 0x0000000000006968);  // "hi"
  // With no length to bound the text, the NUL bytes end it: "hi" must come out without the padding
  // from these two stores.
  MmioWrite64(kData, 0);
  MmioWrite64(kData, 0);
  MmioWrite32(kEnd, 0);

  const auto& ms = machine.Trace().Messages();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_FALSE(ms[0].malformed) << ms[0].problem;
  EXPECT_TRUE(ms[0].hasCounter);
  EXPECT_EQ(ms[0].counter, 7u);
  EXPECT_EQ(ms[0].text, "ko");
  EXPECT_FALSE(ms[1].malformed) << ms[1].problem;
  EXPECT_FALSE(ms[1].hasGuid);
  EXPECT_FALSE(ms[1].hasLength);
  EXPECT_EQ(ms[1].text, "hi");
}

struct MalformedCase {
  const char* name;
  void (*send)();
  size_t messages;      // messages the broken stream produces
  const char* problem;  // part of the first one's reason
};

const MalformedCase kMalformed[] = {
    {"data without a header",
     [] {
       MmioWrite64(kData, 1);
       // The end marker closes the stray message, so the following header starts a new one and the
       // count stays at 1.
       MmioWrite32(kEnd, 0);
     },
     1, "data without a header"},
    {"lone end of message", [] { MmioWrite32(kEnd, 0); }, 1, "end of message without a header"},
    {"payload shorter than its length",
     [] {
       MmioWrite32(kHeader, kHeaderWord);
       SendGuid();
       MmioWrite16(kData, 23);
       MmioWrite64(kData, Load64(kText));
       // Stops after two of the five text stores, which is 16 of the 23 bytes announced.
       MmioWrite64(kData, Load64(kText + 8));
       MmioWrite32(kEnd, 0);
     },
     1, "payload of 16 bytes, length says 23"},
    {"payload longer than its length",
     [] {
       MmioWrite32(kHeader, kHeaderWord);
       SendGuid();
       MmioWrite16(kData, 3);
       MmioWrite64(kData, Load64(kText));
       MmioWrite32(kEnd, 0);
     },
     1, "payload of 8 bytes, length says 3"},
    {"GUID in 32-bit pieces",
     [] {
       MmioWrite32(kHeader, kHeaderWord);
       // The four 32-bit stores add up to the GUID's 16 bytes, so it is their width and not their
       // total that is reported.
       MmioWrite32(kData, kOrigin.Data1);
       MmioWrite32(kData, 0);
       MmioWrite32(kData, 0);
       MmioWrite32(kData, 0);
       MmioWrite16(kData, 0);
       MmioWrite32(kEnd, 0);
     },
     1, "origin GUID bytes 0-7 sent as a 32-bit store"},
    {"length missing",
     [] {
       MmioWrite32(kHeader, kHeaderWord);
       SendGuid();
       MmioWrite32(kEnd, 0);
     },
     1, "payload length missing"},
    {"next header before the end",
     [] {
       MmioWrite32(kHeader, kHeaderWord);
       SendGuid();
       // A header inside an open message closes that message as unterminated and opens another, so
       // this stream yields two messages.
       MmioWrite32(kHeader, kHeaderWord);
       SendGuid();
       MmioWrite16(kData, 0);
       MmioWrite32(kEnd, 0);
     },
     2, "message not terminated"},
    {"store at the alternative header offset",
     [] {
       MmioWrite32(kHeader, kHeaderWord);
       MmioWrite32(kTraceChannelBase + 0x18, 1);
       MmioWrite32(kEnd, 0);
     },
     1, "store at offset 0x18 (32-bit) inside a message"},
    {"end marker not zero",
     [] {
       // This header selects neither GUID nor length, so the next data store is already text and
       // only the end marker is wrong.
       MmioWrite32(kHeader, 0x01000042);
       MmioWrite64(kData, 0x41);
       MmioWrite32(kEnd, 5);
     },
     1, "end of message sent as 32-bit 0x5"},
    {"end marker as a byte",
     [] {
       MmioWrite32(kHeader, 0x01000042);
       MmioWrite64(kData, 0x41);
       // The value is the expected zero; the 8-bit width alone makes the marker malformed.
       MmioWrite8(kEnd, 0);
     },
     1, "end of message sent as 8-bit"},
};

class MachineTraceMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MachineTraceMalformed, IsFlaggedAndTheNextMessageDecodes) {
  const MalformedCase& c = GetParam();
  emu::Machine machine;
  c.send();
  // Sent straight after the broken stream with no reset between, so it decodes only if the decoder
  // has recovered by itself.
  SendWellFormed();

  const auto& ms = machine.Trace().Messages();
  ASSERT_EQ(ms.size(), c.messages + 1);
  EXPECT_TRUE(ms[0].malformed);
  // The table holds just a part of the reason, so the full text is searched rather than compared.
  EXPECT_NE(ms[0].problem.find(c.problem), std::string::npos) << ms[0].problem;
  EXPECT_FALSE(ms.back().malformed) << ms.back().problem;
  EXPECT_EQ(ms.back().text, kText);
  EXPECT_EQ(machine.Outputs().size(), ms.size());
  // Calling rfind with position 0 tests for a prefix: the result is 0 only if the description
  // starts with this text.
  EXPECT_EQ(machine.Outputs()[0].Describe().rfind("TRACE malformed (", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, MachineTraceMalformed, ::testing::ValuesIn(kMalformed), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(MachineTraceChannel, FlushClosesAnOpenMessage) {
  emu::Machine machine;
  MmioWrite32(kHeader, kHeaderWord);
  SendGuid();
  EXPECT_TRUE(machine.Trace().MessageOpen());
  // A message is listed once it is closed; until then only MessageOpen shows it.
  EXPECT_TRUE(machine.Trace().Messages().empty());
  // Flush ends the message as if the stream had stopped there, and the GUID decoded so far is
  // kept.
  machine.Trace().Flush();
  ASSERT_EQ(machine.Trace().Messages().size(), 1u);
  EXPECT_TRUE(machine.Trace().Messages()[0].malformed);
  EXPECT_TRUE(machine.Trace().Messages()[0].hasGuid);
  EXPECT_EQ(machine.Trace().Messages()[0].problem, "message not terminated");
}

TEST(MachineTraceChannel, DecodeTraceStreamMatchesTheDevice) {
  emu::Machine machine;
  SendWellFormed();
  MmioWrite64(kData, 9);  // stray, left open
  // The stray store has no end marker, so the decoder has to close it at the end of the list to
  // give a second message.
  auto decoded = emu::DecodeTraceStream(machine.Trace().Stores());
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].text, kText);
  EXPECT_TRUE(decoded[1].malformed);
}

TEST(MachineTraceEnable, ByteReadsItsPowerOnValueUntilChanged) {
  emu::Machine machine;
  EXPECT_EQ(MmioRead8(kTraceEnableRegister), 0x05);
  machine.TraceEnable().SetValue(0x03);
  EXPECT_EQ(MmioRead8(kTraceEnableRegister), 0x03);
  MmioWrite8(kTraceEnableRegister, 0x07);
  EXPECT_EQ(machine.TraceEnable().Value(), 0x07);
  // Only the two bus reads count; asking the model for Value does not.
  EXPECT_EQ(machine.TraceEnable().ReadCount(), 2u);
  machine.Reset();
  EXPECT_EQ(MmioRead8(kTraceEnableRegister), 0x05);
  machine.TraceEnable().SetPowerOnValue(0xFF);
  // Reset loads the power-on value in force at that moment, 0x05 the first time and 0xFF after the
  // change above.
  machine.Reset();
  EXPECT_EQ(MmioRead8(kTraceEnableRegister), 0xFF);
}

}  // namespace

namespace {

// The seam never stores more than 64 bits at once; a decoder fed by anything else (a capture
// file, say) flags a wider store instead of shifting past the value.
TEST(MachineTraceDecoder, ADataStoreWiderThan64BitsIsMalformed) {
  const std::vector<emu::TraceStore> stores = {{0x10, 4, 0x01000042, 0}, {0x00, 16, 0x41, 0}, {0x30, 4, 0, 0}};
  const emu::TraceMessage m = emu::DecodeTraceMessage(stores);
  EXPECT_TRUE(m.malformed);
  EXPECT_NE(m.problem.find("data store of 16 bytes"), std::string::npos) << m.problem;
}

}  // namespace
