// The record builder of the board driver and its LAN PHY reader, called directly against an
// emulated core, SMBIOS component and LAN controller.
#include <gtest/gtest.h>

#include <memory>

#include "board/smbios/firmware_version_record.h"
#include "board/smbios/smbios_records.h"
#include "platform/machine/lan_controller.h"
#include "platform/services/smbios_service.h"
#include "tests/support/frame_fixture.h"

namespace {

// Runs the board driver's SMBIOS record builder and LAN PHY revision reader against emulated
// devices and compares both the returned status and the state left behind. The first fixture adds
// an SMBIOS service on top of the inherited core, so a test can find the stored record by the
// handle it got back. The second puts a LAN controller on the PCI bus and maps its register
// window; its tests then change registers, call the reader and look at the revision, the restored
// registers and the logged PHY transactions. Setup has to come before the call, as the reader
// takes no argument but the output pointer.
class SmbiosRecordBuilding : public FrameFixture {
 protected:
  emu::SmbiosService smbios{core, 3, 2};
};

TEST_F(SmbiosRecordBuilding, StringSlotsAreAppendedInOrderSkippingNullAndEmptyOnes) {
  struct Row {
    const char* what;
    const CHAR8* slots[kSmbiosStringSlots];
    std::vector<std::string> strings;
    size_t stringBytes;  // after the formatted area, both NULs included
  } rows[] = {
      {"no strings at all", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, {}, 2},
      {"only empty strings", {"", "", "", "", "", ""}, {}, 2},
      {"gaps", {"A", "", nullptr, "BC", nullptr, "D"}, {"A", "BC", "D"}, 2 + 3 + 2 + 1},
      {"six strings",
       {"1", "22", "333", "4444", "55555", "666666"},
       {"1", "22", "333", "4444", "55555", "666666"},
       2 + 3 + 4 + 5 + 6 + 7 + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SMBIOS_STRUCTURE formatted[3] = {};  // a 12-byte formatted area
    formatted[0] = {0x80, 12, 0};
    EFI_SMBIOS_HANDLE handle = 0;
    ASSERT_EQ(AddSmbiosRecordWithStrings(formatted, row.slots, smbios.Protocol(), &handle), EFI_SUCCESS);
    const emu::SmbiosRecord* r = smbios.Find(handle);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bytes.size(), 12 + row.stringBytes);
    EXPECT_EQ(emu::SmbiosStrings(r->bytes.data(), r->bytes.size()), row.strings);
  }
  EXPECT_TRUE(smbios.Faults().empty());
  EXPECT_TRUE(core.Faults().empty());
}

TEST_F(SmbiosRecordBuilding, AnAddThatFailsIsReportedAndTheBufferFreed) {
  // The service refuses the record here, after the builder has put it together, so the allocation
  // count shows whether the buffer was given back on that path.
  smbios.SetAddFilter([](const emu::SmbiosRecord&) { return EFI_OUT_OF_RESOURCES; });
  const CHAR8* slots[kSmbiosStringSlots] = {"X", nullptr, nullptr, nullptr, nullptr, nullptr};
  SMBIOS_STRUCTURE formatted = {0x80, 4, 0};
  EFI_SMBIOS_HANDLE handle = 0;
  const size_t before = core.LiveAllocations().size();
  EXPECT_EQ(AddSmbiosRecordWithStrings(&formatted, slots, smbios.Protocol(), &handle), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(core.LiveAllocations().size(), before);
  // Now the allocation is made to fail instead. The add filter is cleared so that the same status
  // can no longer come from the service.
  core.FailAllocation(1);
  smbios.SetAddFilter(nullptr);
  EXPECT_EQ(AddSmbiosRecordWithStrings(&formatted, slots, smbios.Protocol(), &handle), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(smbios.Records().empty());
}

// The LAN controller at bus 0 device 31 function 6, with its window mapped.
class LanPhyReading : public FrameFixture {
 protected:
  static constexpr uint32_t kWindow = 0xA0000000;
  // Registers are set before the controller goes onto the bus. The bus takes ownership, so the
  // reference it returns is kept for later access. The ASSERT leaves just this helper when mapping
  // fails, not the calling test.
  void Attach(uint16_t powerState, uint16_t command) {
    auto lan = std::make_unique<emu::LanController>(0x7A5C, 0x0D4C, kWindow, 0x0154);
    lan->Set16(emu::kLanPowerControl, powerState);
    lan->Set16(emu::kPciCommand, command);
    lan_ = &static_cast<emu::LanController&>(machine.Pci().Attach({0, 0, 31, 6}, std::move(lan)));
    ASSERT_TRUE(machine.MapMmio(kWindow, emu::kLanWindowSize, &lan_->Window()));
  }
  // Not owned, and null until Attach has run.
  emu::LanController* lan_ = nullptr;
};

TEST_F(LanPhyReading, AbsentFunctionIsNotFound) {
  // A nonzero start value proves that the reader clears the output even when it finds no device.
  UINT16 revision = 0xAAAA;
  EXPECT_EQ(ReadLanPhyRevision(&revision), EFI_NOT_FOUND);
  EXPECT_EQ(revision, 0);
}

TEST_F(LanPhyReading, AFunctionThatIsNotEthernetIsADeviceError) {
  Attach(0, 0);
  // The base class still says network, so the reader must compare the subclass too. The empty
  // transaction list shows it gave up before talking to the PHY.
  lan_->SetClassCode(0x02, 0x80, 0x00);  // network, other
  UINT16 revision = 0;
  EXPECT_EQ(ReadLanPhyRevision(&revision), EFI_DEVICE_ERROR);
  EXPECT_TRUE(lan_->Transactions().empty());
}

TEST_F(LanPhyReading, AnUnassignedWindowIsADeviceErrorAndThePowerStateIsRestored) {
  Attach(3, 0);
  // The register is not zero, but 0x0001F000 & 0xFFFE0000 is 0, so no base address is left for the
  // window.
  lan_->Set32(emu::kPciBar0, 0x0001F000);  // bits 17-31 clear
  UINT16 revision = 0;
  EXPECT_EQ(ReadLanPhyRevision(&revision), EFI_DEVICE_ERROR);
  EXPECT_EQ(lan_->Get16(emu::kLanPowerControl), 3);
  EXPECT_TRUE(lan_->Transactions().empty());
}

TEST_F(LanPhyReading, APoweredDownFunctionIsWokenForTheReadAndPutBackAsItWas) {
  Attach(3, 0x0004);  // D3hot, bus master only: the window does not decode
  UINT16 revision = 0;
  EXPECT_EQ(ReadLanPhyRevision(&revision), EFI_SUCCESS);
  EXPECT_EQ(revision, 0x0154);
  EXPECT_EQ(lan_->Get16(emu::kLanPowerControl), 3);
  EXPECT_EQ(lan_->Get16(emu::kPciCommand), 0x0004);
  // The software ownership bit must be released after the read, or other users of the PHY would
  // stay locked out.
  EXPECT_EQ(lan_->WindowRegister(emu::kLanExtConfig) & emu::kLanSwOwnership, 0u);
}

TEST_F(LanPhyReading, AResetThatIsAlreadyUnderWayIsADeviceError) {
  Attach(0, 0);
  lan_->SetFault(emu::LanPhyFault::kRevisionZeroUntilReset);
  // Bit 16 of CTRL already set by someone else: the driver does not start a second reset.
  lan_->Set16(emu::kPciCommand, 2);
  // Memory decoding is switched on just long enough for this write to reach the window, then off
  // again so the reader starts with a closed window.
  machine.MmioWrite(kWindow + emu::kLanCtrl, 4, 1u << 16);
  lan_->Set16(emu::kPciCommand, 0);
  UINT16 revision = 0;
  EXPECT_EQ(ReadLanPhyRevision(&revision), EFI_DEVICE_ERROR);
  EXPECT_EQ(revision, 0);
  EXPECT_EQ(lan_->Transactions().size(), 3u);  // no leave-configuration command
  EXPECT_EQ(lan_->WindowRegister(emu::kLanExtConfig) & emu::kLanSwOwnership, 0u);
}

}  // namespace
