// One mailbox transaction of the board driver against the platform controller's mailbox: the
// request it writes, its bounded wait, and how busy and error bits end it.
#include <gtest/gtest.h>

#include "board/controller_registers.h"
#include "platform/machine/controller_mailbox.h"
#include "platform/machine/register_block.h"
#include "tests/support/frame_fixture.h"

namespace {

class ControllerRegisterRead : public FrameFixture {
 protected:
  void MapMailbox() { ASSERT_TRUE(machine.MapMmio(kControllerMailboxBase, kControllerMailboxSize, &mailbox)); }
  emu::ControllerMailbox mailbox;
};

TEST_F(ControllerRegisterRead, WritesTheRequestStartsTheCommandAndTakesResponseWordZero) {
  MapMailbox();
  mailbox.SetRegister(0x1044, 0xCAFEF00D);
  for (unsigned busyReads : {0u, 1u, 5u}) {
    mailbox.SetBusyReads(busyReads);
    mailbox.ClearCommands();
    UINT32 value = 0;
    EXPECT_EQ(ReadControllerRegister(0x1044, &value), EFI_SUCCESS) << busyReads;
    EXPECT_EQ(value, 0xCAFEF00Du);
    ASSERT_EQ(mailbox.Commands().size(), 1u);
    EXPECT_EQ(mailbox.Commands()[0], (emu::MailboxCommand{0x20A0, {0x1044, 0, 0, 0}}));
  }
}

TEST_F(ControllerRegisterRead, BusyAndErrorBitsDecideTheStatus) {
  // A plain register file at the mailbox address holds a status that never changes.
  struct Row {
    uint32_t status;
    EFI_STATUS expected;
    bool waitsOneSecond;
  } rows[] = {
      {0x0, EFI_SUCCESS, false},
      {0x2, EFI_DEVICE_ERROR, false},
      {0x1, EFI_TIMEOUT, true},
      {0x3, EFI_DEVICE_ERROR, true},  // the error bit wins over the time-out
  };
  emu::RegisterBlock block(kControllerMailboxSize);
  ASSERT_TRUE(machine.MapMmio(kControllerMailboxBase, kControllerMailboxSize, &block));
  for (const Row& row : rows) {
    block.Set(0x04, 4, row.status);
    block.Set(0x90, 4, 0x11112222);
    UINT32 value = 0xAAAAAAAA;
    const uint64_t before = machine.NowNs();
    EXPECT_EQ(ReadControllerRegister(0x1000, &value), row.expected) << row.status;
    const uint64_t waited = machine.NowNs() - before;
    if (row.waitsOneSecond) {
      // 100,001 stalls of 10 microseconds.
      EXPECT_GE(waited, 1000010000u) << row.status;
      EXPECT_LT(waited, 1050000000u) << row.status;
    } else {
      EXPECT_LT(waited, 1000000u) << row.status;
    }
    EXPECT_EQ(value, row.expected == EFI_SUCCESS ? 0x11112222u : 0xAAAAAAAAu) << "only a success stores a value";
    EXPECT_EQ(block.Get(0x00, 4), 0x20A0u);
    EXPECT_EQ(block.Get(0x80, 4), 0x1000u);
  }
}

TEST_F(ControllerRegisterRead, MailboxThatAnswersLateWithinTheSecondStillSucceeds) {
  MapMailbox();
  // 50,000 busy reads: about half a second of 10-microsecond stalls.
  mailbox.SetBusyReads(50000);
  UINT32 value = 0;
  const uint64_t before = machine.NowNs();
  EXPECT_EQ(ReadControllerRegister(0x1150, &value), EFI_SUCCESS);
  EXPECT_EQ(value, emu::ControllerMailbox::DefaultRegisterValue(0x1150));
  EXPECT_GT(machine.NowNs() - before, 400000000u);
}

}  // namespace
