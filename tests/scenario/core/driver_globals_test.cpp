// A driver's globals start as the image's own on every load, as when a board loads the image
// afresh: a platform that boots while another one of this process still holds the drivers, and a
// reboot of it, see none of what the other's boot left in them (a pointer into the other's pool
// would be freed or read as this boot's).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/report/boot_report.h"
#include "tests/scenario/report_samples.h"

namespace {

void ExpectCleanBoot(emu::Platform& platform) {
  EXPECT_TRUE(platform.GetCore().Faults().empty())
      << platform.GetCore().Faults().front().agent << " " << platform.GetCore().Faults().front().service << ": "
      << platform.GetCore().Faults().front().detail;
  const nlohmann::json report = scenario::Report(platform);
  EXPECT_EQ(emu::CountDriverFaults(report), 0u) << emu::RenderBootReport(report, platform.GetBoard());
}

TEST(DriverGlobals, APlatformBootingBesideAnotherStartsFromTheImagesOwnGlobals) {
  // The image runtime lays the images out in one fixed region, so only one platform at a time
  // boots images ("cannot reserve the image region"); every boot loads them afresh there.
  if (const char* kind = std::getenv("DXE_DRIVER_KIND"); kind != nullptr && std::string(kind) == "images")
    GTEST_SKIP() << "one platform at a time boots the images";
  emu::Platform first(emu::DefaultBoard());
  first.Boot();
  ExpectCleanBoot(first);
  emu::Platform second(emu::DefaultBoard());
  second.Boot();
  ExpectCleanBoot(second);
  // And across a reboot of the second while the first still holds its drivers.
  second.Reboot();
  second.Boot();
  ExpectCleanBoot(second);
}

}  // namespace
