// A machine and a firmware core with the frame's globals pointing at them, as after an image's
// constructor sequence; tests call the frame the way driver code does.
#pragma once

#include <gtest/gtest.h>

#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/machine.h"
#include "support/frame/constructors.h"
#include "support/frame/globals.h"

class FrameFixture : public testing::Test {
 protected:
  // Builds the HOB list (with the PM-timer marker unless a test wants the settling wait) and runs
  // the constructor sequence without driver steps.
  void SetUp() override { Enter(true); }

  EFI_STATUS Enter(bool markerHob, DriverConstructors driver = {nullptr, DxeServicesLookup::BeforeDriverSteps}) {
    emu::HobListBuilder hobs;
    if (markerHob) hobs.AddGuid(kPmTimerSettledHobGuid, nullptr, 0);
    core.InstallHobList(hobs);
    return RunConstructors(core.CoreImageHandle(), core.SystemTable(), driver);
  }

  emu::Machine machine;
  emu::Core core;
};
