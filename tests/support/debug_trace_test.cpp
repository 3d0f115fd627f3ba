// POST codes and debug messages on the emulated board: the port write, the two gates, the exact
// store sequence on the trace channel and its decoding back into the message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/debug_trace.h"
#include "support/trace_channel.h"
#include "tests/support/frame_fixture.h"

namespace {

class DebugTraceTest : public FrameFixture {
 protected:
  // Opens both gates, so that a test sees messages unless it closes one itself. The cached channel
  // lives in the pool of the emulated core and has to be forgotten before each test, or the code
  // would go on using memory of the previous fixture.
  void SetUp() override {
    FrameFixture::SetUp();
    machine.Cmos().SetByte(kDebugEnableCmosIndex, 1);
    machine.TraceEnable().SetValue(0x05);
    ResetTraceChannelCache();
  }
  std::vector<emu::TraceStore> Stores() { return machine.Trace().Stores(); }
};

TEST_F(DebugTraceTest, PostCodeGoesToPort80AndItsMessageToTheChannel) {
  ReportPostCode(0x7600);
  ASSERT_EQ(machine.Post().Writes().size(), 1u);
  EXPECT_EQ(machine.Post().Writes()[0].value, 0x7600u);
  EXPECT_EQ(machine.Post().Writes()[0].width, 2u) << "one 16-bit OUT";

  // Header, the origin GUID as two 64-bit stores, the length, 23 text bytes as 8+8+4+2+1, end.
  const std::string text = "POSTCODE = <00007600>\r\n";
  ASSERT_EQ(text.size(), 23u);
  uint64_t guid[2];
  std::memcpy(guid, &kTraceOriginGuid, 16);
  auto piece = [&](size_t at, size_t n) {
    uint64_t v = 0;
    std::memcpy(&v, text.data() + at, n);
    return v;
  };
  const std::vector<emu::TraceStore> expected = {
      {0x10, 4, 0x01FF0242, 0},   {0x00, 8, guid[0], 0},     {0x00, 8, guid[1], 0},      {0x00, 2, 23, 0},
      {0x00, 8, piece(0, 8), 0},  {0x00, 8, piece(8, 8), 0}, {0x00, 4, piece(16, 4), 0}, {0x00, 2, piece(20, 2), 0},
      {0x00, 1, piece(22, 1), 0}, {0x30, 4, 0, 0},
  };
  std::vector<emu::TraceStore> got = Stores();
  for (auto& s : got) s.timeNs = 0;
  EXPECT_EQ(got, expected);

  ASSERT_EQ(machine.Trace().Messages().size(), 1u);
  const emu::TraceMessage& m = machine.Trace().Messages()[0];
  EXPECT_FALSE(m.malformed) << m.problem;
  EXPECT_EQ(m.text, text);
  EXPECT_TRUE(GuidEquals(m.guid, kTraceOriginGuid));
  // The machine's output log holds the code, then its message.
  ASSERT_EQ(machine.Outputs().size(), 2u);
  EXPECT_EQ(machine.Outputs()[0].kind, emu::OutputKind::kPostCode);
  EXPECT_EQ(machine.Outputs()[1].kind, emu::OutputKind::kTraceMessage);
}

TEST_F(DebugTraceTest, GatesDecideWhetherTheMessageIsSent) {
  struct Row {
    uint8_t cmos83;
    uint8_t enable;
    bool sent;
  } rows[] = {
      {1, 0x05, true}, {1, 0x07, true},  {1, 0x03, false}, {1, 0xFF, false},    {1, 0x04, false},
      {1, 0x0D, true}, {0, 0x05, false}, {2, 0x05, false}, {0xFF, 0x07, false},
  };
  for (const Row& row : rows) {
    machine.Cmos().SetByte(kDebugEnableCmosIndex, row.cmos83);
    machine.TraceEnable().SetValue(row.enable);
    machine.Trace().Clear();
    machine.Post().ClearWrites();
    ReportPostCode(0x767F);
    EXPECT_EQ(machine.Post().Writes().size(), 1u) << "the port always gets the code";
    EXPECT_EQ(machine.Trace().Messages().size(), row.sent ? 1u : 0u)
        << "CMOS 0x83=" << int(row.cmos83) << " enable=" << int(row.enable);
  }
}

TEST_F(DebugTraceTest, FormattedTextIsBoundedAndAnEmptyTextIsNotSent) {
  DebugMessage("");
  // Looks at raw stores instead of decoded messages, so that even a lone header would be noticed.
  EXPECT_TRUE(Stores().empty());
  std::string longText(400, 'x');
  DebugMessage("%a", longText.c_str());
  ASSERT_EQ(machine.Trace().Messages().size(), 1u);
  EXPECT_EQ(machine.Trace().Messages()[0].text, std::string(255, 'x')) << "256 characters with the NUL";
}

TEST_F(DebugTraceTest, ChannelComesFromRuntimePoolOnceAndIsReused) {
  DebugMessage("a");
  DebugMessage("b");
  size_t runtime = 0;
  for (const auto& a : core.LiveAllocations())
    if (a.type == EfiRuntimeServicesData) ++runtime;
  // Two messages but only two allocations in total: the second message reuses the writer and the
  // channel of the first.
  EXPECT_EQ(runtime, 2u) << "one writer and one channel";
  EXPECT_EQ(machine.Trace().Messages().size(), 2u);
}

TEST_F(DebugTraceTest, ChannelAllocationFailureSilencesTheImageForGood) {
  // The writer allocation succeeds, the channel allocation fails.
  core.FailAllocation(2);
  DebugMessage("lost");
  // The count is taken after the first failure. If a later message tried to allocate again, the
  // count would rise, even if that attempt succeeded.
  const UINT64 allocations = core.AllocationCount();
  DebugMessage("also lost");
  ReportPostCode(0x7600);
  EXPECT_TRUE(Stores().empty());
  EXPECT_EQ(core.AllocationCount(), allocations) << "no second attempt";
  EXPECT_EQ(machine.Post().Writes().size(), 1u);
  for (const auto& a : core.LiveAllocations())
    EXPECT_NE(a.type, EfiRuntimeServicesData) << "the unused writer is given back";
}

// Losing the writer is not fatal, in contrast to losing the channel: the message still arrives
// whole through static storage.
TEST_F(DebugTraceTest, WriterAllocationFailureFallsBackToTheStaticWriter) {
  core.FailAllocation(1);
  DebugMessage("still sent");
  ASSERT_EQ(machine.Trace().Messages().size(), 1u);
  EXPECT_EQ(machine.Trace().Messages()[0].text, "still sent");
}

// Channels of one master lie 0x40 bytes apart. Channel 14 gives 14 * 0x40 = 0x380 and channel 15
// gives 0x3C0, both on top of the block of master 72 at 0xFE270000.
TEST(TraceChannelAddress, MasterAndChannelGiveTheBlockAddress) {
  EXPECT_EQ(TraceChannelAddress(72, 14), 0xFE270380u);
  EXPECT_EQ(TraceChannelAddress(72, 15), 0xFE2703C0u);
}

}  // namespace
