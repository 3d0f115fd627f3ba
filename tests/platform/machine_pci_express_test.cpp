// PCI Express configuration space: ECAM addressing on both segments, all ones for absent
// functions, read-only IDs, the all-ones knob and device models with behaviour.
#include <gtest/gtest.h>

#include <memory>

#include "platform/machine/machine.h"
#include "support/hw.h"

namespace {

using emu::EcamOffset;
using emu::PciAddress;

// Turns a PCI address and register into a memory address, picking the segment 0 window for segment
// 0 and the segment 1 window for any other value. The fixture attaches four functions, and the
// tests reach them by ordinary memory reads and writes at those addresses. Where a test has to
// change the model behind the bus, it gets the function object from Find, Detach or Attach.
// MailboxFunction overrides the config accessors to show a device that reacts to a write.
uint64_t ConfigAddress(const PciAddress& a, uint16_t reg) {
  return (a.segment == 0 ? kPciExpressWindowBase : kPciExpressSegment1Base) +
         EcamOffset(a.bus, a.device, a.function, reg);
}

// A new fixture object is built for each test, so config writes and detached functions do not
// reach the next one.
class MachinePciExpress : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.Pci().Attach(kHostBridge, 0x5A5A, 0x4601).SetClassCode(0x06, 0x00, 0x00);
    machine.Pci().Attach(kLan, 0x5A5A, 0x1A1C);
    machine.Pci().Attach(kSegment1Function, 0x1234, 0x5678);
    machine.Pci().Attach(kLastFunction, 0xABCD, 0xEF01);
  }

  static constexpr PciAddress kHostBridge{0, 0, 0, 0};
  static constexpr PciAddress kLan{0, 0, 31, 6};
  static constexpr PciAddress kSegment1Function{1, 3, 2, 1};
  // The highest bus, device and function, whose 4 KiB at offset 0xFFFF000 are the last in the
  // segment's 256 MiB window.
  static constexpr PciAddress kLastFunction{0, 255, 31, 7};
  emu::Machine machine;
};

TEST_F(MachinePciExpress, EcamAddressSelectsSegmentBusDeviceAndFunction) {
  struct Row {
    PciAddress address;
    uint32_t ids;  // device << 16 | vendor, all ones when absent
  };
  const Row rows[] = {
      {kHostBridge, 0x46015A5A},   {kLan, 0x1A1C5A5A},         {kSegment1Function, 0x56781234},
      {kLastFunction, 0xEF01ABCD}, {{1, 0, 0, 0}, 0xFFFFFFFF},  // segment 1 has no host bridge
      {{0, 3, 2, 1}, 0xFFFFFFFF},                               // the segment 1 function's address on segment 0
      {{0, 0, 31, 5}, 0xFFFFFFFF}, {{0, 1, 0, 0}, 0xFFFFFFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.address.segment << ":" << int(row.address.bus) << ":"
                                    << int(row.address.device) << "." << int(row.address.function));
    EXPECT_EQ(MmioRead32(ConfigAddress(row.address, 0)), row.ids);
    EXPECT_EQ(MmioRead16(ConfigAddress(row.address, 2)), row.ids >> 16);
    EXPECT_EQ(MmioRead8(ConfigAddress(row.address, 1)), (row.ids >> 8) & 0xFF);
    EXPECT_EQ(MmioRead32(ConfigAddress(row.address, 0xFFC)), row.ids == 0xFFFFFFFF ? 0xFFFFFFFF : 0u);
  }
  EXPECT_EQ(ConfigAddress(kLan, 0), 0xC00FE000u) << "bus 0, device 31, function 6";
  EXPECT_EQ(ConfigAddress(kSegment1Function, 0x10), 0xD0311010u);
  EXPECT_TRUE(machine.UnmappedAccesses().empty()) << "absent functions are not stray accesses";
}

TEST_F(MachinePciExpress, IdsAndClassAreReadOnlyOtherRegistersHoldWrites) {
  const uint64_t bridge = ConfigAddress(kHostBridge, 0);
  MmioWrite32(bridge + 0x00, 0x12345678);
  MmioWrite32(bridge + 0x08, 0xFFFFFFFF);
  MmioWrite16(bridge + 0x04, 0x0006);
  MmioWrite32(bridge + 0x40, 0xDEADBEEF);
  // A byte write replaces bits 8-15 only, turning 0xDEADBEEF into 0xDEAD00EF.
  MmioWrite8(bridge + 0x41, 0x00);
  EXPECT_EQ(MmioRead32(bridge + 0x00), 0x46015A5Au);
  // The class code 06 00 00 fills bits 8-31 of this register, above a revision byte of 0.
  EXPECT_EQ(MmioRead32(bridge + 0x08), 0x06000000u);
  EXPECT_EQ(MmioRead16(bridge + 0x04), 0x0006);
  EXPECT_EQ(MmioRead32(bridge + 0x40), 0xDEAD00EFu);

  PciAddress absent{0, 7, 0, 0};
  MmioWrite32(ConfigAddress(absent, 0x40), 1);  // goes nowhere
  EXPECT_EQ(MmioRead32(ConfigAddress(absent, 0x40)), 0xFFFFFFFFu);

  emu::PciFunction& bridgeFn = *machine.Pci().Find(kHostBridge);
  bridgeFn.SetWritableMask(0x44, 4, 0x0000FF00);
  MmioWrite32(bridge + 0x44, 0xFFFFFFFF);
  EXPECT_EQ(MmioRead32(bridge + 0x44), 0x0000FF00u);

  // Set32 acts on the model and becomes part of the power-on contents, whereas a bus write changes
  // only the current value. After Reset 0x48 is therefore back at 0x11111111, and 0x40, which was
  // only written over the bus, reads 0.
  bridgeFn.Set32(0x48, 0x11111111);
  MmioWrite32(bridge + 0x48, 0x22222222);
  machine.Reset();
  EXPECT_EQ(MmioRead32(bridge + 0x48), 0x11111111u) << "power-on contents";
  EXPECT_EQ(MmioRead32(bridge + 0x40), 0u);
}

TEST_F(MachinePciExpress, AllOnesKnobAndDetach) {
  machine.Pci().Find(kLan)->SetReadsAllOnes(true);
  EXPECT_EQ(MmioRead32(ConfigAddress(kLan, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead8(ConfigAddress(kLan, 0x10)), 0xFF);
  machine.Pci().Find(kLan)->SetReadsAllOnes(false);
  EXPECT_EQ(MmioRead16(ConfigAddress(kLan, 2)), 0x1A1C);

  // Detach hands ownership to the caller, so the function object stays usable after its address
  // starts to read as absent.
  std::unique_ptr<emu::PciFunction> lan = machine.Pci().Detach(kLan);
  ASSERT_NE(lan, nullptr);
  EXPECT_EQ(lan->DeviceId(), 0x1A1C);
  EXPECT_EQ(MmioRead32(ConfigAddress(kLan, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(machine.Pci().Detach(kLan), nullptr);
}

TEST_F(MachinePciExpress, WideAndStraddlingAccessesAreSplit) {
  const uint64_t bridge = ConfigAddress(kHostBridge, 0);
  MmioWrite16(bridge + 0x04, 0x0006);
  // The upper dword comes from offset 4, where the command register holds the 0x0006 just written
  // and the status half is 0.
  EXPECT_EQ(MmioRead64(bridge), 0x0000000646015A5Aull) << "two dword reads, low first";
  MmioWrite64(bridge + 0x50, 0x0102030405060708ull);
  EXPECT_EQ(MmioRead32(bridge + 0x54), 0x01020304u);
  // A 32-bit read at the last two bytes of bus 0 device 0 function 0 runs into function 1 (absent).
  machine.Pci().Find(kHostBridge)->Set16(0xFFE, 0xA55A);
  EXPECT_EQ(MmioRead32(bridge + 0xFFE), 0xFFFFA55Au);
}

// A function whose mailbox answers: writing a command to 0x54C sets "done" and a reply in 0x548.
class MailboxFunction : public emu::PciFunction {
 public:
  MailboxFunction() : PciFunction(0x5A5A, 0x1136) {}
  void ConfigWrite(uint16_t reg, unsigned width, uint32_t value) override {
    // The base class stores the value before any reply is made. The reply goes in through
    // StoreConfig, which does not count as a write, so two commands leave WriteCount at 2.
    PciFunction::ConfigWrite(reg, width, value);
    // Any command other than zero yields 0x0501, and zero clears the reply. Writes of another
    // width or to another register are just stored.
    if (reg == 0x54C && width == 4) StoreConfig(0x548, 4, value == 0 ? 0 : (0x05u << 8) | 1);
  }
  uint32_t ConfigRead(uint16_t reg, unsigned width) override {
    ++mailboxReads;
    return PciFunction::ConfigRead(reg, width);
  }
  int mailboxReads = 0;
};

TEST_F(MachinePciExpress, DeviceModelsCanAddBehaviour) {
  PciAddress controller{0, 0x3F, 0, 0};
  // The bus takes ownership and returns a base reference. The cast holds because the object is
  // created as a MailboxFunction in the same statement.
  auto& box = static_cast<MailboxFunction&>(machine.Pci().Attach(controller, std::make_unique<MailboxFunction>()));
  MmioWrite32(ConfigAddress(controller, 0x54C), 0x13);
  EXPECT_EQ(MmioRead32(ConfigAddress(controller, 0x548)), 0x0501u);
  MmioWrite32(ConfigAddress(controller, 0x54C), 0);
  EXPECT_EQ(MmioRead32(ConfigAddress(controller, 0x548)), 0u);
  EXPECT_EQ(box.mailboxReads, 2);
  EXPECT_EQ(box.WriteCount(), 2u);
}

}  // namespace
