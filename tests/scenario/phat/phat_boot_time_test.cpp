// The board's boot-time statistic at ExitBootServices: "MotherBoardHealth" keeps the running
// average of the OS loader's start time over the boots, the installed table's board record gets
// average, this boot's time and the count, and a boot over one and a half times the average marks
// the board unhealthy, which its hardware error record then reports.
#include <gtest/gtest.h>

#include "platform/boards/default_board.h"
#include "platform/services/firmware_performance.h"
#include "tests/scenario/phat_scenario.h"

namespace {

using emu::PhatBoardConfig;
using phattest::Get;
using phattest::SameGuid;

struct Health {
  uint64_t average;
  uint16_t count;
};
std::optional<Health> StoredHealth(emu::Platform& platform) {
  const auto* v = platform.GetCore().Variables().Find(u"MotherBoardHealth", MOTHER_BOARD_HEALTH_VARIABLE_GUID);
  if (v == nullptr) return std::nullopt;
  return Health{Get<uint64_t>(v->data, 0), Get<uint16_t>(v->data, 8)};
}
std::vector<uint8_t> HealthBytes(uint64_t average, uint16_t count) {
  std::vector<uint8_t> v(16, 0xEE);  // the last 6 bytes are written back as read
  std::memcpy(&v[0], &average, 8);
  std::memcpy(&v[8], &count, 2);
  return v;
}
uint64_t BootTime(emu::Platform& platform) {
  return emu::PerformanceOf(platform)->Fbpt()->BasicBoot.OsLoaderStartImageStart;
}

// The loader's start time of an unchanged boot of the board.
uint64_t BaseBootTime() {
  auto platform = phattest::BootWith([](PhatBoardConfig& c) { c.slowBootNs.clear(); });
  return BootTime(*platform);
}

TEST(PhatBootTime, TheAverageAndTheCountEvolveOverBootsAndASlowBootIsReported) {
  emu::Board board = emu::DefaultBoard();  // its third boot is slow
  emu::Platform platform(board);
  std::vector<uint64_t> times;
  for (int boot = 1; boot <= 4; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    if (boot > 1) platform.Reboot();
    platform.Boot();
    phattest::ExpectCleanBoot(platform);
    times.push_back(BootTime(platform));
    uint64_t sum = 0;
    for (uint64_t t : times) sum += t;
    const auto stored = StoredHealth(platform);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->count, boot);
    // The running average is within rounding of the mean of every boot so far.
    EXPECT_NEAR(static_cast<double>(stored->average), static_cast<double>(sum) / static_cast<double>(times.size()),
                2.0);
    auto phat = phattest::InstalledPhat(platform);
    ASSERT_TRUE(phat.has_value());
    const auto* record = phat->Board();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Get<uint64_t>(record->data, 1), stored->average);
    EXPECT_EQ(Get<uint64_t>(record->data, 9), times.back());
    EXPECT_EQ(Get<uint16_t>(record->data, 17), boot);
    const bool slow = boot == 3;
    EXPECT_EQ(record->amHealthy, slow ? 0 : 1);
    // The device's record every boot; the board's only after the slow boot's ExitBootServices.
    const auto records = phattest::ErrorRecords(platform);
    ASSERT_EQ(records.size(), slow ? 2u : 1u);
    EXPECT_TRUE(SameGuid(records[0].sectionType, DEVICE_HEALTH_INFO_TYPE_A_GUID));
    if (slow) {
      EXPECT_EQ(records[1].name, u"HwErrRec0001");
      EXPECT_EQ(records[1].bytes.size(), record->dataOffset + 200u);
      EXPECT_TRUE(SameGuid(records[1].deviceSignature, BOARD_HEALTH_INFO_TYPE_GUID));
      EXPECT_TRUE(SameGuid(records[1].sectionType, BOARD_HEALTH_INFO_TYPE_GUID));
      EXPECT_EQ(records[1].devicePath, u"PciRoot(0x0)");
      EXPECT_EQ(records[1].amHealthy, 0);
    }
  }
}

struct Row {
  const char* name;
  std::vector<uint8_t> stored;  // empty: no variable
  uint64_t bootTime;            // 0: the board's own
  bool unhealthy;
  std::optional<Health> after;  // nullopt: the variable as it was
  bool fieldsWritten;
};

TEST(PhatBootTime, TheThresholdIsOneAndAHalfTimesTheAverageIncludingThisBoot) {
  ASSERT_LT(BaseBootTime(), 300000000u);
  const Row rows[] = {
      {"average 100 ms of one boot, this boot 300 ms: at the threshold", HealthBytes(100000000, 1), 300000000, false,
       Health{200000000, 2}, true},
      {"this boot 300.000004 ms: above the threshold 300.000003", HealthBytes(100000000, 1), 300000004, true,
       Health{200000002, 2}, true},
      {"first boot after the variable was made: average is this boot", HealthBytes(0, 0), 0, false, Health{0, 1}, true},
      {"count 65,535 wraps to 0 (and 300 ms is far above 150 ms)", HealthBytes(100000000, 0xFFFF), 300000000, true,
       Health{0, 0}, true},
      {"an average whose sum would overflow: nothing changes", HealthBytes(0x8000000000000000ull, 2), 0, false,
       std::nullopt, false},
      {"no variable: nothing is created or written", {}, 0, false, std::nullopt, false},
      {"a variable longer than 16 bytes: left alone", std::vector<uint8_t>(20, 0), 0, false, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto platform = phattest::BootWith([&](PhatBoardConfig& c) {
      c.motherBoardHealth = row.stored;
      c.slowBootNs.clear();
      if (row.bootTime) c.loaderStartNs[1] = row.bootTime;
    });
    phattest::ExpectCleanBoot(*platform);
    const uint64_t t = BootTime(*platform);
    if (row.bootTime) ASSERT_EQ(t, row.bootTime);
    const auto* v = platform->GetCore().Variables().Find(u"MotherBoardHealth", MOTHER_BOARD_HEALTH_VARIABLE_GUID);
    if (row.after) {
      ASSERT_NE(v, nullptr);
      const Health expected{row.after->count == 1 && row.after->average == 0 ? t : row.after->average,
                            row.after->count};
      if (row.after->count == 0) {
        EXPECT_EQ(Get<uint16_t>(v->data, 8), 0);
      } else {
        EXPECT_EQ(Get<uint64_t>(v->data, 0), expected.average);
        EXPECT_EQ(Get<uint16_t>(v->data, 8), expected.count);
      }
      EXPECT_EQ(std::vector<uint8_t>(v->data.begin() + 10, v->data.end()), std::vector<uint8_t>(6, 0xEE));
      EXPECT_EQ(v->attributes, 7u);
    } else if (!row.stored.empty()) {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->data, row.stored);
    } else {
      EXPECT_EQ(v, nullptr);
    }
    auto phat = phattest::InstalledPhat(*platform);
    ASSERT_TRUE(phat.has_value());
    const auto* record = phat->Board();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->amHealthy, row.unhealthy ? 0 : 1);
    EXPECT_EQ(Get<uint64_t>(record->data, 9) != 0, row.fieldsWritten);
    if (row.fieldsWritten) EXPECT_EQ(Get<uint64_t>(record->data, 9), t);
  }
}

TEST(PhatBootTime, WithoutAUsableBootTimeOrFieldsTheTableKeepsItsBytes) {
  struct Case {
    const char* name;
    std::function<void(PhatBoardConfig&)> change;
    bool variableUpdated;
  };
  const Case cases[] = {
      {"no FPDT", [](PhatBoardConfig& c) { c.fpdt = false; }, false},
      {"an FPDT too short for its boot pointer record", [](PhatBoardConfig& c) { c.fpdtLength = 40; }, false},
      {"a board record too small for the fields: the variable only",
       [](PhatBoardConfig& c) { c.adapters[0].blocks[0].bytes.resize(28 + 10); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = phattest::BootWith(c.change);
    phattest::ExpectCleanBoot(*platform);
    const auto stored = StoredHealth(*platform);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->count, c.variableUpdated ? 1 : 0);
    auto phat = phattest::InstalledPhat(*platform);
    ASSERT_TRUE(phat.has_value());
    const auto* record = phat->Board();
    ASSERT_NE(record, nullptr);
    const auto& block = emu::PhatConfig(platform->GetBoard())->adapters[0].blocks[0].bytes;
    if (record->data.size() < 19) {
      EXPECT_EQ(record->data, std::vector<uint8_t>(block.begin() + 28, block.end()));
    } else {
      EXPECT_EQ(Get<uint64_t>(record->data, 9), 0u);
    }
  }
}

}  // namespace
