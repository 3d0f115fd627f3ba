// The measurement handler against the platform's measurement service: which images are measured,
// what it is told, the partition-table walk over hard-drive nodes, and a missing service.
#include <gtest/gtest.h>

#include "platform/services/block_device.h"
#include "platform/services/gpt_layout.h"
#include "platform/services/measurement_service.h"
#include "security/measure_image.h"
#include "support/frame/pcd.h"
#include "support/uefi/measurement_service.h"
#include "tests/security/secure_boot_fixture.h"
#include "tests/security/te_image.h"

namespace {

using emu::DevicePathBuilder;
using sectest::Dp;
using sectest::Fixture;

constexpr EFI_GUID kPart1 = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kPart2 = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

class MeasureImageTest : public sectest::SecurityFixture {
 protected:
  void SetUp() override {
    SecurityFixture::SetUp();
    ResetPcdCaches();
    ASSERT_FALSE(EFI_ERROR(Enter()));
  }
  void TearDown() override {
    ResetPcdCaches();
    SecurityFixture::TearDown();
  }
  EFI_STATUS Measure(const std::vector<uint8_t>& path, std::vector<uint8_t> image) {
    image_ = std::move(image);
    return MeasureImageHandler(0, path.empty() ? nullptr : Dp(path), image_.data(), image_.size(), kFalse);
  }
  void EnableGpt() {
    static UINT64 tcg = 0;
    core.InstallProtocol(nullptr, EFI_TCG_PROTOCOL_GUID, &tcg);
  }
  std::vector<uint8_t> Disk() { return DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).Bytes(); }

  emu::MeasurementService service;
  std::vector<uint8_t> image_;
};

TEST_F(MeasureImageTest, ExternalImagesAreMeasuredWithTheirLoadAddressAndSubsystem) {
  service.Install(core);
  const std::vector<uint8_t> file = DevicePathBuilder(Disk()).File(u"\\a.efi").Bytes();
  const std::vector<uint8_t> pe = Fixture("app64.efi");
  EXPECT_EQ(Measure(file, pe), EFI_SUCCESS);
  const std::vector<uint8_t> te = sectest::ToTe(Fixture("app64-aligned.efi"));
  EXPECT_EQ(Measure(file, te), EFI_SUCCESS);
  ASSERT_EQ(service.Calls().size(), 2u);  // neither the TCG 1.2 protocol nor the setting: no GPT step
  const auto& first = service.Calls()[0];
  EXPECT_EQ(first.member, "MeasurePeImage");
  EXPECT_EQ(first.path, file);
  EXPECT_EQ(first.imageSize, pe.size());
  uint64_t base;
  std::memcpy(&base, pe.data() + 0x78 + 24 + 24, 8);
  EXPECT_EQ(first.linkedAddress, base);
  EXPECT_EQ(first.imageType, IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_EQ(first.reserved0, 0u);
  EXPECT_EQ(first.reserved5, 0u);
  // TE: the image base moved by the stripped headers.
  uint16_t stripped;
  std::memcpy(&stripped, te.data() + 6, 2);
  EXPECT_EQ(service.Calls()[1].linkedAddress, base + stripped - 40);

  // A file the reader refuses is refused with its status, and not measured.
  EXPECT_EQ(Measure(file, std::vector<uint8_t>(400, 0x33)), EFI_UNSUPPORTED);
  EXPECT_EQ(Measure(file, std::vector<uint8_t>(40, 0x33)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(service.Calls().size(), 2u);
  // A null path is measured with a null path; a failing service does not refuse.
  service.FailMeasurePeImage(EFI_DEVICE_ERROR);
  EXPECT_EQ(Measure({}, pe), EFI_SUCCESS);
  ASSERT_EQ(service.Calls().size(), 3u);
  EXPECT_TRUE(service.Calls()[2].path.empty());
}

TEST_F(MeasureImageTest, WithoutTheServiceNothingIsMeasuredAndTheNextImageTriesAgain) {
  const std::vector<uint8_t> file = DevicePathBuilder(Disk()).File(u"\\a.efi").Bytes();
  EXPECT_EQ(Measure(file, std::vector<uint8_t>(40, 0)), EFI_SUCCESS);  // not even read
  service.Install(core);
  EXPECT_EQ(Measure(file, Fixture("app64.efi")), EFI_SUCCESS);
  EXPECT_EQ(service.Calls().size(), 1u);
}

TEST_F(MeasureImageTest, ThePartitionTableOfTheFirstHardDriveWithBlockIoIsOffered) {
  service.Install(core);
  EnableGpt();
  // Only the first partition has a device (the disk itself has none): the cut at the first
  // hard-drive node finds no Block I/O, the cut at the second does.
  const std::vector<uint8_t> part1 = DevicePathBuilder(Disk()).HardDrive(1, 0x800, 0x1000, kPart1).Bytes();
  emu::BlockDeviceConfig partition;
  partition.devicePath = part1;
  partition.partition = true;
  partition.blocks =
      emu::GptBlocks({0x9, 0x9, 0x9, {9}}, 0xFFF, {{emu::kEfiSystemPartitionType, kPart2, 34, 0x800, u"inner"}});
  partition.lastBlock = 0xFFF;
  emu::InstallBlockDevice(core, partition);
  const std::vector<uint8_t> file = DevicePathBuilder(part1).HardDrive(2, 34, 0x7CD, kPart2).File(u"\\b.efi").Bytes();
  const std::vector<uint8_t> original = file;
  EXPECT_EQ(Measure(file, Fixture("app64.efi")), EFI_SUCCESS);
  ASSERT_EQ(service.Calls().size(), 2u);
  EXPECT_EQ(service.Calls()[0].member, "MeasureDiskGpt");
  EXPECT_EQ(service.Calls()[0].path, part1);
  EXPECT_EQ(service.Calls()[0].status, EFI_SUCCESS);
  EXPECT_EQ(service.Calls()[1].member, "MeasurePeImage");
  EXPECT_EQ(service.Calls()[1].path, original);  // the full path, as the core passed it
  EXPECT_EQ(file, original);                     // never modified

  // No disk with Block I/O on the path: only the image.
  const std::vector<uint8_t> elsewhere =
      DevicePathBuilder().PciRoot(0).Pci(0x1D, 0).HardDrive(1, 1, 2, kPart1).File(u"\\c.efi").Bytes();
  EXPECT_EQ(Measure(elsewhere, Fixture("app64.efi")), EFI_SUCCESS);
  EXPECT_EQ(service.Calls().size(), 3u);
  // A disk whose table cannot be measured leaves the walk going: the image is still measured.
  service.FailMeasureDiskGpt(EFI_DEVICE_ERROR);
  EXPECT_EQ(Measure(file, Fixture("app64.efi")), EFI_SUCCESS);
  EXPECT_EQ(service.Calls().size(), 5u);
  // Out of pool for the path copies: the image is measured with a null path.
  core.FailAllocation(1);
  EXPECT_EQ(Measure(file, Fixture("app64.efi")), EFI_SUCCESS);
  EXPECT_TRUE(service.Calls().back().path.empty());
}

}  // namespace
