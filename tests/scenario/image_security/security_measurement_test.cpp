// Measurement of external images on the booted default board: what reached the measurement
// service and the TPM, what tpm2_eventlog decodes from the exported log, and the two switches
// of the partition-table measurement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/report/artifact_export.h"
#include "platform/report/boot_report.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/pcd_database.h"
#include "platform/services/tpm.h"
#include "support/uefi/tcg_events.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/report_samples.h"

namespace {

using nlohmann::json;

std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::vector<uint8_t> OsLoaderPath() {
  const EFI_GUID partition = Guid("1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6");
  return emu::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x17, 0)
      .Sata(0, 0xFFFF, 0)
      .HardDrive(1, 0x800, 0x3FF800, partition)
      .File(u"\\EFI\\BOOT\\BOOTX64.EFI")
      .Bytes();
}

json Measurements(emu::Platform& platform) {
  return scenario::Report(platform)["sections"]["imageSecurity"]["measurements"];
}

TEST(SecurityMeasurement, AdmittedExternalImagesAndTheDiskTableGoIntoTheTpmLog) {
  emu::Platform platform(emu::DefaultBoard());
  platform.Boot();
  const json m = Measurements(platform);
  // The update driver and the OS loader; refused images and platform code are not measured.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0]["member"], "MeasurePeImage");
  EXPECT_EQ(m[0]["tpm"]["pcr"], 2);
  EXPECT_EQ(m[1]["member"], "MeasureDiskGpt");
  EXPECT_EQ(m[1]["path"], "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(m[1]["tpm"]["eventType"], "EV_EFI_GPT_EVENT");
  EXPECT_EQ(m[2]["member"], "MeasurePeImage");
  EXPECT_EQ(m[2]["tpm"]["eventType"], "EV_EFI_BOOT_SERVICES_DRIVER");

  const auto& events = emu::Tpm::Active()->Events();
  size_t images = 0, tables = 0;
  for (const emu::TpmEvent& e : events) {
    if (e.via != "MeasurementServiceProtocol") continue;
    EXPECT_EQ(e.agent, "ImageSecurityDxe");
    if (e.type == EV_EFI_GPT_EVENT) {
      ++tables;
      EXPECT_EQ(e.pcr, 5u);
      ASSERT_GE(e.data.size(), 92u + 8 + 128);
      EXPECT_EQ(std::string(e.data.begin(), e.data.begin() + 8), "EFI PART");
      EXPECT_EQ(e.digests, emu::TpmDigests::Of(e.data.data(), e.data.size(), emu::kTpmBanksSha1Sha256));
    } else {
      ++images;
      EXPECT_EQ(e.type, EV_EFI_BOOT_SERVICES_DRIVER);
    }
  }
  EXPECT_EQ(images, 2u);
  EXPECT_EQ(tables, 1u);

  if (std::system("command -v tpm2_eventlog >/dev/null 2>&1") != 0) GTEST_SKIP() << "tpm2_eventlog not installed";
  const std::string dir = ::testing::TempDir() + "/security-measurement-export";
  std::filesystem::remove_all(dir);
  std::string error;
  ASSERT_TRUE(emu::ExportBootArtifacts(platform, scenario::Report(platform), dir, &error)) << error;
  const scenario::CommandRun run = scenario::RunCommand("tpm2_eventlog " + dir + "/tpm/eventlog.bin 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("EventType: EV_EFI_GPT_EVENT"), std::string::npos);
  EXPECT_NE(run.out.find("ImageLinkTimeAddress: 0x140000000"), std::string::npos);
  EXPECT_NE(run.out.find("DevicePath: '" + HexOf(OsLoaderPath()) + "'"), std::string::npos) << run.out;
}

TEST(SecurityMeasurement, ThePartitionTableIsMeasuredWithTheTcgProtocolOrTheSetting) {
  struct Row {
    bool tcgProtocol;
    bool setting;
    size_t tables;
  } rows[] = {{false, true, 1}, {true, false, 1}, {false, false, 0}};
  for (const Row& row : rows) {
    emu::Board board = emu::DefaultBoard();
    emu::TpmConfig(board)->tcgProtocol = row.tcgProtocol;
    board.setup.push_back([row](emu::Platform& platform) { platform.Pcd().SetBool(489, row.setting); });
    emu::Platform platform(board);
    platform.Boot();
    size_t tables = 0;
    for (const json& m : Measurements(platform)) tables += m["member"] == "MeasureDiskGpt";
    EXPECT_EQ(tables, row.tables) << row.tcgProtocol << row.setting;
  }
}

}  // namespace
