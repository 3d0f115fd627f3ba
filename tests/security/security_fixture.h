// The image security driver's code run against an emulated core: the frame globals point at the
// core (as after the constructor sequence), the driver's state starts empty, and the devices a
// test needs are installed with the platform's services.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/machine.h"
#include "platform/services/device_path_builder.h"
#include "security/deferred_images.h"
#include "security/device_admission.h"
#include "security/runtime_reserve.h"
#include "security/security_handlers.h"
#include "security/security_protocols.h"
#include "security/trusted_volumes.h"
#include "support/frame/constructors.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "tests/security/security_driver_state.h"

namespace sectest {

inline const EFI_DEVICE_PATH_PROTOCOL* Dp(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

class SecurityFixture : public testing::Test {
 protected:
  void SetUp() override { ResetDriverState(); }
  void TearDown() override {
    ResetDriverState();
    EXPECT_TRUE(core.Faults().empty()) << core.Faults().front().service << ": " << core.Faults().front().detail;
  }

  // Installs the HOB list (marker HOB plus what the test adds) and points the frame at the core.
  EFI_STATUS Enter() {
    hobs.AddGuid(kPmTimerSettledHobGuid, nullptr, 0);
    core.InstallHobList(hobs);
    ResetHobListCache();
    return RunConstructors(core.CoreImageHandle(), core.SystemTable(), {nullptr, DxeServicesLookup::BeforeDriverSteps});
  }

  emu::Machine machine;
  emu::Core core;
  emu::HobListBuilder hobs;
};

}  // namespace sectest
