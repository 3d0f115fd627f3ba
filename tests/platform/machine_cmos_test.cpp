// CMOS/RTC: both banks, the index read-back enable, and the exact port sequence a driver uses.
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine/machine.h"
#include "support/hw.h"

namespace {

using emu::CmosAccess;
using emu::CmosAccessKind;
using emu::kRtcIndexReadBackAddress;
using emu::kRtcIndexReadBackEnable;

// Exercises the CMOS model through ports 0x70 to 0x73 and the memory-mapped read-back register,
// then inspects the model directly. Ports 0x70 and 0x71 select and access the lower 128 bytes,
// 0x72 and 0x73 the upper 128, and bit 7 of port 0x70 is the NMI bit rather than part of the
// index. SetUp gives the RAM a known pattern before each test. Tests that compare the access log
// clear it after their own setup, so that it holds only the sequence under test.
class MachineCmos : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each byte gets a different value derived from its index, so a wrong selection shows up as a
    // wrong value: byte 0x0E holds 0x54.
    for (int i = 0; i < 256; ++i) machine.Cmos().SetByte(static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ 0x5A));
    machine.Cmos().SetReadBackRegister(0x00400001);  // other bits of the register are kept
  }

  // A standard-bank read done the careful way: learn the NMI bit through the read-back enable,
  // then select the index with that bit preserved.
  uint8_t ReadStandard(uint8_t index) {
    const uint32_t reg = MmioRead32(kRtcIndexReadBackAddress);
    MmioWrite32(kRtcIndexReadBackAddress, reg | kRtcIndexReadBackEnable);
    // Needs the enable bit set just above. Without it the port reads 0xFF, and the NMI bit would
    // look set whatever was last written.
    const uint8_t nmi = IoRead8(0x70) & 0x80;
    // Reads the register afresh and clears just the enable bit, so the other bits survive.
    const uint32_t again = MmioRead32(kRtcIndexReadBackAddress);
    MmioWrite32(kRtcIndexReadBackAddress, again & ~kRtcIndexReadBackEnable);
    // Bit 7 of the caller's index is dropped and the learned one put in: index 0x0E with NMI
    // disabled is written as 0x8E.
    IoWrite8(0x70, static_cast<uint8_t>((index & 0x7F) | nmi));
    return IoRead8(0x71);
  }

  emu::Machine machine;
};

TEST_F(MachineCmos, StandardBankKeepsTheNmiBitThroughTheReadBackRegister) {
  struct Row {
    uint8_t indexRegister;  // what was last written to port 0x70
    uint8_t expectedSelect;
  };
  // Both NMI states, each with two old indexes: 0x8D must become 0x8E, keeping bit 7 and nothing
  // else of the old value.
  for (const Row& row : {Row{0x00, 0x0E}, Row{0x80, 0x8E}, Row{0x8D, 0x8E}, Row{0x0D, 0x0E}}) {
    SCOPED_TRACE(row.indexRegister);
    machine.Cmos().SetIndexRegister(row.indexRegister);
    machine.Cmos().ClearAccesses();

    EXPECT_EQ(ReadStandard(0x0E), 0x0E ^ 0x5A);

    // The enable bit is 0x00020000, hence 0x00400001, 0x00420001 and back. The order matters too:
    // read-back is off again before the index is written.
    const std::vector<CmosAccess> expected = {
        {CmosAccessKind::kRegisterRead, kRtcIndexReadBackAddress, 4, 0x00400001},
        {CmosAccessKind::kRegisterWrite, kRtcIndexReadBackAddress, 4, 0x00420001},
        {CmosAccessKind::kPortRead, 0x70, 1, row.indexRegister},
        {CmosAccessKind::kRegisterRead, kRtcIndexReadBackAddress, 4, 0x00420001},
        {CmosAccessKind::kRegisterWrite, kRtcIndexReadBackAddress, 4, 0x00400001},
        {CmosAccessKind::kPortWrite, 0x70, 1, row.expectedSelect},
        {CmosAccessKind::kPortRead, 0x71, 1, 0x0E ^ 0x5A},
    };
    EXPECT_EQ(machine.Cmos().Accesses(), expected);
    EXPECT_EQ(machine.Cmos().ReadBackRegister(), 0x00400001u);
  }
}

TEST_F(MachineCmos, IndexPortReadsAllOnesUnlessReadBackIsEnabled) {
  IoWrite8(0x70, 0x8A);
  EXPECT_EQ(IoRead8(0x70), 0xFF);
  IoWrite8(0x72, 0x11);
  EXPECT_EQ(IoRead8(0x72), 0xFF);
  MmioWrite32(kRtcIndexReadBackAddress, kRtcIndexReadBackEnable);
  EXPECT_EQ(IoRead8(0x70), 0x8A) << "the NMI bit is part of what reads back";
  EXPECT_EQ(IoRead8(0x72), 0x11);
  EXPECT_TRUE(machine.Cmos().NmiDisabled());
}

TEST_F(MachineCmos, ExtendedBankUsesPorts72And73WithoutTouchingTheNmiBit) {
  machine.Cmos().SetIndexRegister(0x80);
  machine.Cmos().ClearAccesses();
  IoWrite8(0x72, 0x03);
  // Index 0x03 in the extended bank means byte 0x80 + 0x03 = 0x83.
  EXPECT_EQ(IoRead8(0x73), 0x83 ^ 0x5A);
  const std::vector<CmosAccess> expected = {
      {CmosAccessKind::kPortWrite, 0x72, 1, 0x03},
      {CmosAccessKind::kPortRead, 0x73, 1, 0x83 ^ 0x5A},
  };
  EXPECT_EQ(machine.Cmos().Accesses(), expected);
  EXPECT_EQ(machine.Cmos().IndexRegister(), 0x80);
  EXPECT_EQ(machine.Cmos().ReadBackRegister(), 0x00400001u);
}

TEST_F(MachineCmos, DataPortsWriteTheSelectedByteOfEachBank) {
  IoWrite8(0x70, 0x80 | 0x40);  // NMI disabled, byte 0x40
  IoWrite8(0x71, 0xA1);
  IoWrite8(0x72, 0x7F);  // byte 0xFF
  IoWrite8(0x73, 0xB2);
  IoWrite8(0x72, 0x00);  // byte 0x80
  IoWrite8(0x73, 0xC3);
  EXPECT_EQ(machine.Cmos().Byte(0x40), 0xA1);
  EXPECT_EQ(machine.Cmos().Byte(0xC0), 0xC0 ^ 0x5A) << "bit 7 of the index is not part of it";
  EXPECT_EQ(machine.Cmos().Byte(0xFF), 0xB2);
  EXPECT_EQ(machine.Cmos().Byte(0x80), 0xC3);
  // Writing index 0x00 to port 0x72 reached byte 0x80, so the standard bank's byte 0 still holds
  // its pattern.
  EXPECT_EQ(machine.Cmos().Byte(0x00), 0x00 ^ 0x5A);
}

TEST_F(MachineCmos, ResetKeepsTheBatteryBackedRam) {
  IoWrite8(0x70, 0x85);
  MmioWrite32(kRtcIndexReadBackAddress, kRtcIndexReadBackEnable);
  // Both registers were set to nonzero values above, so the zeros below come from the reset.
  machine.Reset();
  EXPECT_EQ(machine.Cmos().ReadBackRegister(), 0u);
  EXPECT_EQ(machine.Cmos().IndexRegister(), 0u);
  EXPECT_EQ(machine.Cmos().Byte(0x83), 0x83 ^ 0x5A);
  machine.Cmos().ClearRam();
  EXPECT_EQ(machine.Cmos().Byte(0x83), 0);
  // Clearing the RAM does not leave this byte at zero, unlike byte 0x83.
  EXPECT_EQ(machine.Cmos().Byte(0x0D), 0x80) << "RTC register D: RAM valid";
}

TEST_F(MachineCmos, DeadRtcWellReadsAllOnes) {
  // The RAM still has its pattern, so without this switch the reads would give 0x4A and 0xD9.
  machine.Cmos().SetAnswerAllOnes(true);
  IoWrite8(0x70, 0x10);
  EXPECT_EQ(IoRead8(0x71), 0xFF);
  IoWrite8(0x72, 0x03);
  EXPECT_EQ(IoRead8(0x73), 0xFF);
}

}  // namespace
