// The platform controller's command mailbox model: commands, the busy phase, answers and faults.
#include <gtest/gtest.h>

#include "platform/machine/controller_mailbox.h"
#include "platform/machine/machine.h"

namespace {

using emu::ControllerMailbox;
using emu::MailboxFault;

// Drives a ControllerMailbox by register offset, first directly and then mapped into a Machine,
// and checks what later reads return. Start writes the argument at 0x80 before the command at
// 0x00, since the command write is what sets the work going. The tests then poll the status at
// 0x04 and read the answer at 0x90. Each test builds its own mailbox, so faults, busy counts and
// register values do not carry over. The last test looks instead at which accesses the machine
// records as unimplemented.
uint32_t Read(ControllerMailbox& m, uint32_t reg) { return static_cast<uint32_t>(m.MmioRead(reg, 4)); }

void Start(ControllerMailbox& m, uint32_t command, uint32_t word0) {
  m.MmioWrite(0x80, 4, word0);
  m.MmioWrite(0x00, 4, command);
}

TEST(ControllerMailbox, ReadRegisterCommandIsBusyForItsReadsThenAnswers) {
  ControllerMailbox m;
  m.SetBusyReads(3);
  m.SetRegister(0x1010, 0x87654321);
  Start(m, 0x20A0, 0x1010);
  // The status reads themselves use up the busy phase: with a count of 3, three reads return 1 and
  // the fourth returns 0. An extra status read here would shift every later expectation.
  EXPECT_EQ(Read(m, 0x04), 1u);
  EXPECT_EQ(Read(m, 0x04), 1u);
  EXPECT_EQ(Read(m, 0x04), 1u);
  EXPECT_EQ(Read(m, 0x04), 0u);
  EXPECT_EQ(Read(m, 0x90), 0x87654321u);
  EXPECT_EQ(Read(m, 0x94), 0u);
  // The answer is laid out little-endian, so 0x87654321 at 0x90 has 0x4321 in its first two bytes
  // and 0x8765 at 0x92.
  EXPECT_EQ(m.MmioRead(0x92, 2), 0x8765u) << "narrow reads see the register's bytes";
  ASSERT_EQ(m.Commands().size(), 1u);
  EXPECT_EQ(m.Commands()[0].request[0], 0x1010u);
}

TEST(ControllerMailbox, FaultsAndUnknownCommands) {
  struct Row {
    const char* what;
    MailboxFault fault;
    // Counts commands from one: 1 hits both commands sent below, while 3 leaves both alone.
    size_t from;
    uint32_t command;
    uint32_t statusAfter;  // after many status reads, for the second command
  } rows[] = {
      {"stays busy", MailboxFault::kStaysBusy, 1, 0x20A0, 1},
      {"reports an error", MailboxFault::kReportsError, 1, 0x20A0, 2},
      {"fault from the third command spares the second", MailboxFault::kReportsError, 3, 0x20A0, 0},
      {"unknown command", MailboxFault::kNone, 1, 0x1234, 2},
  };
  for (const Row& row : rows) {
    ControllerMailbox m;
    m.SetFault(row.fault, row.from);
    for (int command = 0; command < 2; ++command) {
      Start(m, row.command, 0x1000);
      // Ten reads must outlast the default busy phase, or the row that expects 0 would still read
      // 1.
      for (int i = 0; i < 10; ++i) Read(m, 0x04);
    }
    EXPECT_EQ(Read(m, 0x04), row.statusAfter) << row.what;
    if (row.statusAfter != 0) EXPECT_EQ(Read(m, 0x90), 0u) << row.what;
  }
}

TEST(ControllerMailbox, ResetReturnsToIdleAndKeepsRegisterValues) {
  ControllerMailbox m;
  m.SetRegister(0x1000, 7);
  m.SetFault(MailboxFault::kStaysBusy);
  Start(m, 0x20A0, 0x1000);
  // This fault would hold the status at 1 for good, so the 0 after Reset can only come from the
  // reset.
  EXPECT_EQ(Read(m, 0x04), 1u);
  m.Reset();
  EXPECT_EQ(Read(m, 0x04), 0u);
  EXPECT_EQ(Read(m, 0x80), 0u);
  EXPECT_EQ(m.RegisterValue(0x1000), 7u);
}

TEST(ControllerMailbox, MappedInAMachineItAnswersOnTheBus) {
  emu::Machine machine;
  ControllerMailbox m;
  ASSERT_TRUE(machine.MapMmio(kControllerMailboxBase, kControllerMailboxSize, &m));
  EXPECT_EQ(emu::ControllerMailboxOf(machine), &m);
  // The literal addresses are base 0xFE000000 plus the register offsets, so the test also pins the
  // value of kControllerMailboxBase.
  machine.MmioWrite(0xFE000080, 4, 0x1004);
  machine.MmioWrite(0xFE000000, 4, 0x20A0);
  for (unsigned i = 0; i < ControllerMailbox::kDefaultBusyReads; ++i) EXPECT_EQ(machine.MmioRead(0xFE000004, 4), 1u);
  EXPECT_EQ(machine.MmioRead(0xFE000004, 4), 0u);
  // No SetRegister call was made for 0x1004, so the answer is the model's default for that
  // register.
  EXPECT_EQ(machine.MmioRead(0xFE000090, 4), ControllerMailbox::DefaultRegisterValue(0x1004));
}

}  // namespace

namespace {

// A driver that touches a register the device does not have shows in the machine's record of
// unimplemented accesses (which the boot report lists as faults); the registers it has do not.
TEST(DeviceModels, RecordAccessesAtOffsetsTheyDoNotImplement) {
  emu::Machine machine;
  ControllerMailbox mailbox;
  ASSERT_TRUE(machine.MapMmio(kControllerMailboxBase, kControllerMailboxSize, &mailbox));
  struct Row {
    const char* what;
    uint64_t address;
    unsigned width;
    bool write;
    const char* device;  // null: implemented, nothing recorded
  } rows[] = {
      {"mailbox status", kControllerMailboxBase + 0x04, 4, false, nullptr},
      {"mailbox request word", kControllerMailboxBase + 0x84, 4, true, nullptr},
      {"mailbox hole between the registers", kControllerMailboxBase + 0x40, 4, false, "controller mailbox"},
      {"mailbox status is read-only", kControllerMailboxBase + 0x04, 4, true, "controller mailbox"},
      {"mailbox request written in halves", kControllerMailboxBase + 0x80, 2, true, "controller mailbox"},
      {"trace channel is write-only", kTraceChannelBase + 0x10, 4, false, "trace channel"},
  };
  for (const Row& row : rows) {
    // Starting each row with an empty record is what lets the size check below expect exactly one
    // entry.
    machine.ClearUnimplementedAccesses();
    if (row.write)
      machine.MmioWrite(row.address, row.width, 0x1234);
    else
      (void)machine.MmioRead(row.address, row.width);
    const auto& recorded = machine.UnimplementedAccesses();
    if (row.device == nullptr) {
      EXPECT_TRUE(recorded.empty()) << row.what;
      continue;
    }
    ASSERT_EQ(recorded.size(), 1u) << row.what;
    EXPECT_STREQ(recorded[0].device, row.device) << row.what;
    EXPECT_EQ(recorded[0].access.width, row.width) << row.what;
    EXPECT_EQ(recorded[0].access.write, row.write) << row.what;
    // An address inside a mapped device belongs in the unimplemented record, not among the
    // unmapped accesses, even when no register sits there.
    EXPECT_TRUE(machine.UnmappedAccesses().empty()) << row.what << ": the device claimed the address";
  }
}

}  // namespace
