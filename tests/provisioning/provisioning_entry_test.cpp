// The driver's entry glue: the revision check, and the policy notification event closed again
// when the main routine fails.
#include <gtest/gtest.h>

#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/machine.h"
#include "provisioning/provisioning_lifecycle.h"
#include "provisioning/provisioning_policy.h"
#include "support/frame/constructors.h"
#include "support/frame/entry_point.h"
#include "support/uefi/provisioning_policy_protocol.h"
#include "support/uefi/provisioning_request_protocol.h"

namespace {

class ProvisioningEntry : public testing::Test {
 protected:
  void SetUp() override {
    emu::HobListBuilder hobs;
    hobs.AddGuid(kPmTimerSettledHobGuid, nullptr, 0);
    core.InstallHobList(hobs);
    image = core.CreateImageHandle("KavrelBootDxe");
    gProvisioningConstructorEvent = nullptr;
    gProvisioningPolicy = nullptr;
  }
  size_t DriverEvents() {
    size_t n = 0;
    for (const auto& e : core.LiveEvents()) n += e.owner == "KavrelBootDxe";
    return n;
  }
  emu::Machine machine;
  emu::Core core;
  EFI_HANDLE image = nullptr;
};

TEST_F(ProvisioningEntry, AFailedMainRoutineClosesThePolicyNotificationEvent) {
  // The request protocol is already on the image handle, so the main routine's install fails.
  static const UINT64 kOther = 0;
  core.InstallProtocol(image, PROVISIONING_REQUEST_PROTOCOL_GUID, const_cast<UINT64*>(&kOther));
  const EFI_STATUS status = core.StartImage(image, EntryPoint);
  EXPECT_TRUE(EFI_ERROR(status));
  EXPECT_EQ(gProvisioningConstructorEvent, nullptr);
  EXPECT_EQ(DriverEvents(), 0u);
}

TEST_F(ProvisioningEntry, ASuccessfulStartKeepsTheEventArmedUntilThePolicyArrives) {
  EXPECT_EQ(core.StartImage(image, EntryPoint), EFI_SUCCESS);
  EXPECT_NE(gProvisioningConstructorEvent, nullptr);
  EXPECT_EQ(DriverEvents(), 1u);
  EXPECT_EQ(gProvisioningPolicy, nullptr);
  static UINT8 block[PROVISIONING_POLICY_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0xC0};
  core.InstallProtocol(nullptr, PROVISIONING_POLICY_PROTOCOL_GUID, block);
  ASSERT_NE(gProvisioningPolicy, nullptr);
  EXPECT_EQ(PolicyRequestFlags(), 0xC0);
  // The copy is the driver's own: a later change of the platform's block is not seen.
  block[7] = 0x00;
  EXPECT_EQ(PolicyRequestFlags(), 0xC0);
  // The event stays open for later installations.
  EXPECT_EQ(DriverEvents(), 1u);
}

TEST_F(ProvisioningEntry, FirmwareBeforeUefi2IsRefusedBeforeAnythingRuns) {
  core.SetSystemTableRevision((1u << 16) | 10);
  EXPECT_EQ(core.StartImage(image, EntryPoint), EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(DriverEvents(), 0u);
  void* request = nullptr;
  EXPECT_TRUE(EFI_ERROR(core.BootServices()->LocateProtocol(&PROVISIONING_REQUEST_PROTOCOL_GUID, nullptr, &request)));
}

}  // namespace
