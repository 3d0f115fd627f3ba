// Hardware error records of unhealthy health records: "HwErrRec####" variables, each one CPER
// record with one section (the record's fixed part and device path text), written after every
// build and at ExitBootServices, deleted before every build, checked here against the CPER layout.
#include <gtest/gtest.h>

#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/boards/default_board.h"
#include "support/uefi/cper.h"
#include "tests/scenario/phat_scenario.h"

namespace {

using emu::PhatBoardConfig;
using phattest::SameGuid;

const EFI_GUID kOther = {0x0badc0de, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint32_t kHwErr = 0x0F;

std::vector<std::u16string> Names(emu::Platform& platform) {
  std::vector<std::u16string> out;
  for (const auto& r : phattest::ErrorRecords(platform)) out.push_back(r.name);
  return out;
}
size_t DriverWrites(emu::Platform& platform, bool deletes) {
  size_t n = 0;
  for (const auto& w : platform.GetCore().Variables().Writes())
    if (w.agent == "BoardPlatformDxe" && w.name.rfind(u"HwErrRec", 0) == 0 && w.data.empty() == deletes) ++n;
  return n;
}
// A record another component left: a CPER header whose one section has the given type.
std::vector<uint8_t> ForeignRecord(const EFI_GUID& sectionType) {
  std::vector<uint8_t> r(240, 0);
  std::memcpy(&r[0], "CPER", 4);
  std::memcpy(&r[144], &sectionType, sizeof sectionType);
  return r;
}

TEST(PhatErrorRecords, TwoUnhealthyDevicesGetConsecutiveRecordsAndTheBoardIsReservedNotReported) {
  auto platform = phattest::BootWith([](PhatBoardConfig& c) {
    c.refreshSignals.clear();
    c.adapters[2].blocks[0].bytes[3] = 0;  // the storage device fails too
  });
  phattest::ExpectCleanBoot(*platform);
  EXPECT_EQ(Names(*platform), (std::vector<std::u16string>{u"HwErrRec0000", u"HwErrRec0001"}));
  EXPECT_EQ(DriverWrites(*platform, false), 2u) << "nothing more at ExitBootServices";
  auto phat = phattest::InstalledPhat(*platform);
  ASSERT_TRUE(phat.has_value());
  const auto records = phattest::ErrorRecords(*platform);
  // In table order, each the size of its record's data offset plus 200, text included.
  for (size_t i = 0; i < 2; ++i) {
    const auto& h = phat->health[i + 1];
    EXPECT_EQ(records[i].bytes.size(), h.dataOffset + 200u);
    EXPECT_TRUE(SameGuid(records[i].deviceSignature, h.signature));
    EXPECT_EQ(records[i].devicePath, h.devicePath);
    EXPECT_EQ(phattest::Get<uint16_t>(records[i].bytes, 200), h.length) << "the body starts with the record's length";
    EXPECT_EQ(records[i].bytes[202], h.revision);
    EXPECT_TRUE(SameGuid(records[i].sectionType, DEVICE_HEALTH_INFO_TYPE_A_GUID));
  }
}

TEST(PhatErrorRecords, ARefreshRewritesTheDevicesRecordsItPurged) {
  auto platform = phattest::BootWith([](PhatBoardConfig& c) {
    c.refreshSignals = {{emu::Phase::ExitBootServices, 2}};
  });
  phattest::ExpectCleanBoot(*platform);
  EXPECT_EQ(Names(*platform), (std::vector<std::u16string>{u"HwErrRec0000"}));
  EXPECT_EQ(DriverWrites(*platform, false), 3u);
  EXPECT_EQ(DriverWrites(*platform, true), 2u);
}

TEST(PhatErrorRecords, AnUnhealthyBoardIsReportedOnceIntoItsReserve) {
  struct Case {
    const char* name;
    std::map<emu::Phase, int> refresh;
    const char* phase;  // where the board's record was written
  };
  const Case cases[] = {{"no refresh: at ExitBootServices", {}, "ExitBootServices"},
                        {"a refresh before: there, and not again", {{emu::Phase::ExitBootServices, 1}}, "refresh"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = phattest::BootWith([&](PhatBoardConfig& config) {
      config.refreshSignals = c.refresh;
      config.adapters[0].blocks[0].bytes[3] = 0;
    });
    phattest::ExpectCleanBoot(*platform);
    size_t boardWrites = 0;
    for (const auto& r : phattest::ErrorRecords(*platform))
      boardWrites += SameGuid(r.deviceSignature, BOARD_HEALTH_INFO_TYPE_GUID);
    EXPECT_EQ(boardWrites, 1u);
    size_t writes = 0;
    for (const auto& w : platform->GetCore().Variables().Writes())
      if (w.agent == "BoardPlatformDxe" && !w.data.empty() && w.name.rfind(u"HwErrRec", 0) == 0 &&
          SameGuid(phattest::GetGuid(w.data, 208), BOARD_HEALTH_INFO_TYPE_GUID))
        ++writes;
    EXPECT_EQ(writes, 1u);
  }
}

TEST(PhatErrorRecords, ThePurgeDeletesOnlyHealthRecordsUpToTheFirstGap) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, EFI_GUID>> before;
    std::vector<std::u16string> after;
    EFI_GUID deviceRecordAt;  // unused marker
  };
  const Case cases[] = {
      {"another origin at 0000 stays, a health record at 0001 goes; the device takes 0001",
       {{u"HwErrRec0000", kOther}, {u"HwErrRec0001", BOARD_HEALTH_INFO_TYPE_GUID}},
       {u"HwErrRec0000", u"HwErrRec0001"},
       {}},
      {"nothing at 0000: the record at 0001 is not examined; the device takes 0000",
       {{u"HwErrRec0001", DEVICE_HEALTH_INFO_TYPE_C_GUID}},
       {u"HwErrRec0001", u"HwErrRec0000"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Board board = emu::DefaultBoard();
    emu::PhatConfig(board)->refreshSignals.clear();
    emu::Platform platform(board);
    for (const auto& [name, type] : c.before)
      platform.GetCore().Variables().Put(name, emu::kHardwareErrorVariableGuid, kHwErr, ForeignRecord(type));
    platform.Boot();
    phattest::ExpectCleanBoot(platform);
    std::vector<std::u16string> names;
    for (const auto& v : platform.GetCore().Variables().All())
      if (SameGuid(v.guid, emu::kHardwareErrorVariableGuid)) names.push_back(v.name);
    EXPECT_EQ(names, c.after);
    const auto* foreign = platform.GetCore().Variables().Find(c.before[0].first, emu::kHardwareErrorVariableGuid);
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(foreign->data, ForeignRecord(c.before[0].second)) << "left as it was";
    const auto* device = platform.GetCore().Variables().Find(c.after.back(), emu::kHardwareErrorVariableGuid);
    ASSERT_NE(device, nullptr);
    phattest::CheckErrorRecord(*device);
  }
}

TEST(PhatErrorRecords, AStoreWithoutRoomLeavesNoRecordAndNoHalfOfOne) {
  struct Case {
    const char* name;
    std::function<void(emu::VariableStore&)> limit;
  };
  const Case cases[] = {
      {"full store", [](emu::VariableStore& v) { v.SetHardwareErrorCapacity(200); }},
      {"maximum record size below the record", [](emu::VariableStore& v) { v.SetMaxHardwareErrorVariableSize(250); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Board board = emu::DefaultBoard();
    emu::PhatConfig(board)->refreshSignals.clear();
    emu::Platform platform(board);
    platform.RunThrough(emu::Phase::AllDriversConnected);
    c.limit(platform.GetCore().Variables());
    platform.Boot();
    phattest::ExpectCleanBoot(platform);
    EXPECT_TRUE(phattest::ErrorRecords(platform).empty());
    EXPECT_TRUE(phattest::InstalledPhat(platform).has_value()) << "the table itself is published";
  }
}

TEST(PhatErrorRecords, TheHeaderCarriesTheClockAndTheSystemUuid) {
  struct Case {
    const char* name;
    bool smbios;
  };
  for (const Case c : {Case{"SMBIOS system UUID", true}, Case{"no SMBIOS: zero", false}}) {
    SCOPED_TRACE(c.name);
    emu::Board board = emu::DefaultBoard();
    emu::SmbiosConfig(board)->smbiosProtocol = c.smbios;
    emu::Platform platform(board);
    platform.RunThrough(emu::Phase::AllDriversConnected);
    EFI_TIME now{2024, 3, 5, 6, 7, 8, 0, 0, 0, 0, 0};
    platform.GetCore().SetTime(now);
    platform.Boot();
    const auto records = phattest::ErrorRecords(platform);
    ASSERT_FALSE(records.empty());
    const auto& b = records[0].bytes;
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 24, b.begin() + 32), (std::vector<uint8_t>{8, 7, 6, 0, 5, 3, 24, 21}));
    const auto uuid = emu::DefaultSystemInformationRecord();
    const std::vector<uint8_t> expected =
        c.smbios ? std::vector<uint8_t>(uuid.begin() + 8, uuid.begin() + 24) : std::vector<uint8_t>(16, 0);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 32, b.begin() + 48), expected) << "platform ID";
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 64, b.begin() + 80), expected) << "creator ID";
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 48, b.begin() + 64), std::vector<uint8_t>(16, 0)) << "partition";
  }
}

}  // namespace
