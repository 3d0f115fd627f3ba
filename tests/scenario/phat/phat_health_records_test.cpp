// The health records: one per device under each of the four health types, the device path's first
// node as text, the board record's firmware update entries from the FMP instances and the capsule
// results, and the boot-time statistic the board record receives at ExitBootServices.
#include <gtest/gtest.h>

#include "support/uefi/capsule_report.h"
#include "tests/scenario/phat_scenario.h"
#include "platform/boards/default_board.h"

namespace {

using emu::AdapterDevice;
using emu::PhatBoardConfig;
using phattest::Get;
using phattest::SameGuid;

const EFI_GUID kDevice = {0xabcdef01, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};
const EFI_GUID kThirdImage = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 4}};

AdapterDevice Device(const EFI_GUID& type, uint8_t healthy, std::vector<uint8_t> path,
                     const std::vector<uint8_t>& data = {}) {
  AdapterDevice d;
  d.name = "HealthSource";
  d.devicePath = std::move(path);
  d.blocks = {{type, emu::HealthBlock(healthy, kDevice, data)}};
  return d;
}

TEST(PhatHealthRecords, ATwentyEightByteBlockGivesARecordOfFixedPartAndText) {
  auto platform = phattest::BootWith([](PhatBoardConfig& c) {
    c.adapters = {Device(DEVICE_HEALTH_INFO_TYPE_C_GUID, 1, emu::DevicePathBuilder().PciRoot(0).Pci(3, 0).Bytes())};
  });
  phattest::ExpectCleanBoot(*platform);
  auto phat = phattest::InstalledPhat(*platform);
  ASSERT_TRUE(phat.has_value());
  ASSERT_EQ(phat->health.size(), 1u);
  const auto& h = phat->health[0];
  EXPECT_EQ(h.devicePath, u"PciRoot(0x0)") << "the first node only";
  EXPECT_EQ(h.length, 28 + 26);
  EXPECT_EQ(h.dataOffset, 54u);
  EXPECT_TRUE(h.data.empty());
  EXPECT_TRUE(SameGuid(h.signature, kDevice));
}

struct SourceRow {
  const char* name;
  std::vector<AdapterDevice> adapters;
  std::vector<std::u16string> paths;  // the records' texts, in order
};

TEST(PhatHealthRecords, DevicesThatFailOrAreMalformedAreLeftOut) {
  const auto a = DEVICE_HEALTH_INFO_TYPE_A_GUID, b = DEVICE_HEALTH_INFO_TYPE_B_GUID;
  const auto mm = [](uint64_t base) { return emu::DevicePathBuilder().MemoryMapped(11, base, base + 0xFF).Bytes(); };
  AdapterDevice shortBlock = Device(a, 1, mm(0x1000));
  shortBlock.blocks[0].bytes.resize(27);
  AdapterDevice noPath = Device(a, 1, {});
  AdapterDevice malformed = Device(a, 1, emu::DevicePathBuilder().Raw({0x01, 0x01, 0x02, 0x00}).Bytes());
  AdapterDevice failingInfo = Device(a, 1, mm(0x4000));
  failingInfo.blocks[0].status = EFI_DEVICE_ERROR;
  AdapterDevice emptyList = Device(b, 1, mm(0x5000));
  emptyList.blocks.clear();
  const SourceRow rows[] = {
      {"types in list order, devices in handle order",
       {Device(b, 1, mm(0x2000)), Device(a, 1, mm(0x1000)), Device(a, 0, mm(0x3000))},
       {u"MemoryMapped(0xB,0x1000,0x10FF)", u"MemoryMapped(0xB,0x3000,0x30FF)", u"MemoryMapped(0xB,0x2000,0x20FF)"}},
      {"a block shorter than 28 bytes", {shortBlock, Device(a, 1, mm(0x2000))}, {u"MemoryMapped(0xB,0x2000,0x20FF)"}},
      {"a first node shorter than its header: that device only",
       {malformed, Device(a, 1, mm(0x2000))},
       {u"MemoryMapped(0xB,0x2000,0x20FF)"}},
      {"no device path: the loop ends and its failure drops the type",
       {Device(a, 1, mm(0x1000)), noPath, Device(a, 1, mm(0x2000)), Device(b, 1, mm(0x3000))},
       {u"MemoryMapped(0xB,0x3000,0x30FF)"}},
      {"the last adapter's failing GetInformation drops the whole type",
       {Device(a, 1, mm(0x1000)), Device(b, 1, mm(0x2000)), failingInfo},
       {u"MemoryMapped(0xB,0x2000,0x20FF)"}},
      {"a failing adapter followed by one of another type: the type is kept",
       {Device(a, 1, mm(0x1000)), failingInfo, Device(b, 1, mm(0x2000))},
       {u"MemoryMapped(0xB,0x1000,0x10FF)", u"MemoryMapped(0xB,0x2000,0x20FF)"}},
      {"an adapter without types is passed over",
       {emptyList, Device(b, 1, mm(0x2000))},
       {u"MemoryMapped(0xB,0x2000,0x20FF)"}},
  };
  for (const SourceRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto platform = phattest::BootWith([&](PhatBoardConfig& c) { c.adapters = row.adapters; });
    phattest::ExpectCleanBoot(*platform);
    auto phat = phattest::InstalledPhat(*platform);
    ASSERT_TRUE(phat.has_value());
    std::vector<std::u16string> paths;
    for (const auto& h : phat->health) paths.push_back(h.devicePath);
    EXPECT_EQ(paths, row.paths);
  }
}

// The board record's update entries: one per FMP instance that answered GetImageInfo, the time of
// the newest successful capsule result for its image type, else zero.
struct UpdateRow {
  const char* name;
  std::function<void(PhatBoardConfig&)> change;
  size_t entries;             // 0: the record is taken unchanged
  std::vector<uint8_t> days;  // the update day of each entry (0 = none known)
};

TEST(PhatHealthRecords, TheBoardRecordCarriesOneUpdateEntryPerFirmwareImage) {
  const EFI_TIME d9{2026, 12, 9, 1, 2, 3, 0, 0, 0, 0, 0};
  const UpdateRow rows[] = {
      {"default: system (Nov 30) and EC (the good result of Dec 3)", [](PhatBoardConfig&) {}, 2, {30, 3}},
      {"no FMP instance: the record as built", [](PhatBoardConfig& c) { c.fmps.clear(); }, 0, {}},
      {"three instances: the record grows by 64 bytes",
       [](PhatBoardConfig& c) {
         emu::FmpDevice third;
         third.name = "Third";
         third.imageTypeId = kThirdImage;
         c.fmps.push_back(third);
       },
       3,
       {30, 3, 0}},
      {"no \"CapsuleLast\": no time known", [](PhatBoardConfig& c) { c.capsuleLast.clear(); }, 2, {0, 0}},
      {"\"CapsuleLast\" naming index 0: later results are not looked at",
       [](PhatBoardConfig& c) { c.capsuleLast = emu::Utf16Bytes(u"Capsule0000"); },
       2,
       {30, 0}},
      {"\"CapsuleLast\" without its NUL",
       [](PhatBoardConfig& c) { c.capsuleLast = emu::Utf16Bytes(u"Capsule0002", false); },
       2,
       {30, 3}},
      {"\"CapsuleLast\" of just \"Capsule\": no index",
       [](PhatBoardConfig& c) { c.capsuleLast = emu::Utf16Bytes(u"Capsule", false); },
       2,
       {0, 0}},
      {"a result too short to name its image type is ignored",
       [&](PhatBoardConfig& c) {
         c.capsules[2].raw = emu::CapsuleResultBytes(c.capsules[2]);
         c.capsules[2].raw->resize(60);
       },
       2,
       {30, 0}},
      {"a later good result overwrites an earlier one",
       [&](PhatBoardConfig& c) {
         c.capsules.push_back({3, emu::kSystemFirmwareImageType, d9, EFI_SUCCESS, {}});
         c.capsuleLast = emu::Utf16Bytes(u"Capsule0003");
       },
       2,
       {9, 3}},
      {"an FMP whose probe fails is left out (the last one: all entries dropped)",
       [](PhatBoardConfig& c) { c.fmps[1].probeStatus = EFI_DEVICE_ERROR; },
       0,
       {}},
      {"an FMP reporting a size too small for a descriptor is left out",
       [](PhatBoardConfig& c) {
         std::swap(c.fmps[0], c.fmps[1]);
         c.fmps[0].reportedSize = 8;
       },
       1,
       {30}},
      {"an FMP whose second call fails is left out",
       [](PhatBoardConfig& c) {
         std::swap(c.fmps[0], c.fmps[1]);
         c.fmps[0].fillStatus = EFI_DEVICE_ERROR;
       },
       1,
       {30}},
      {"an FMP claiming more on the second call than the probe said",
       [](PhatBoardConfig& c) {
         std::swap(c.fmps[0], c.fmps[1]);
         c.fmps[0].reportedSize = 64;  // probe says 64: the real fill needs 120, refused
       },
       1,
       {30}},
      {"a board block without room for the entries keeps its bytes",
       [](PhatBoardConfig& c) { c.adapters[0].blocks[0].bytes.resize(28 + 19 + 10); },
       0,
       {}},
  };
  for (const UpdateRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto platform = phattest::BootWith(row.change);
    phattest::ExpectCleanBoot(*platform);
    auto phat = phattest::InstalledPhat(*platform);
    ASSERT_TRUE(phat.has_value());
    const auto* board = phat->Board();
    ASSERT_NE(board, nullptr);
    const size_t blockData = emu::PhatConfig(platform->GetBoard())->adapters[0].blocks[0].bytes.size() - 28;
    if (row.entries == 0) {
      EXPECT_EQ(board->data.size(), blockData);
      continue;
    }
    EXPECT_EQ(board->data.size(), blockData - 32 + 32 * row.entries);
    for (size_t i = 0; i < row.entries; ++i) {
      const size_t e = 19 + 32 * i;
      EXPECT_EQ(board->data[e + 3], row.days[i]) << "entry " << i;
      if (row.days[i] == 0) EXPECT_EQ(Get<uint16_t>(board->data, e), 0) << "entry " << i;
    }
  }
}

TEST(PhatHealthRecords, LastUpdateTimeKeepsTheTimeOnceTheResultsAreGone) {
  emu::Board board = emu::DefaultBoard();
  emu::Platform platform(board);
  platform.Boot();
  const auto* kept = platform.GetCore().Variables().Find(u"LastUpdateTime", emu::kEcFirmwareImageType);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->attributes, 3u);
  ASSERT_EQ(kept->data.size(), 16u);
  EXPECT_EQ(kept->data[3], 3) << "Dec 3";
  // The capsule results are deleted before the next boot; the time stays in the table.
  platform.Reboot();
  for (const char16_t* name : {u"Capsule0000", u"Capsule0001", u"Capsule0002", u"CapsuleLast"})
    platform.GetCore().Variables().Remove(name, EFI_CAPSULE_REPORT_GUID);
  platform.GetBoard();
  platform.Boot();
  auto phat = phattest::InstalledPhat(platform);
  ASSERT_TRUE(phat.has_value());
  EXPECT_EQ(phat->Board()->data[19 + 32 + 3], 3);
}

}  // namespace
