// Reconciliation of the board's setup variables during the board driver's entry: which bytes
// change, when each variable is written back, and variables that do not have the board's layout.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/core/variable_store.h"
#include "platform/services/board_setup_variables.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::Phase;
using emu::Platform;

constexpr const char* kBoard = "BoardPlatformDxe";
constexpr EFI_VARIABLE_ATTRIBUTES kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

std::vector<const emu::VariableWrite*> WritesOf(Platform& platform, const std::u16string& name) {
  std::vector<const emu::VariableWrite*> writes;
  for (const auto& w : platform.GetCore().Variables().Writes())
    if (w.name == name && w.agent == kBoard) writes.push_back(&w);
  return writes;
}

struct Case {
  const char* what;
  uint8_t flagSelector;  // Setup byte 2782
  uint8_t cmosSwitch;    // CMOS byte 0xF2
  uint8_t flag;          // Setup byte 2150 before
  uint8_t saSelector;    // Setup byte 2523
  uint8_t saFlag;        // SaSetup byte 194 before
  uint8_t flagAfter;
  bool setupWritten;
  uint8_t saFlagAfter;
  bool saSetupWritten;
};

class SetupReconciliation : public testing::TestWithParam<Case> {};

TEST_P(SetupReconciliation, ChangesOnlyTheFlagBytesAndWritesBackOnlyWhatChanged) {
  const Case& c = GetParam();
  Board board = emu::DefaultBoard();
  board.cmos[0xF2] = c.cmosSwitch;
  Platform platform(board);
  // Attributes other than the default ones, to see that a write-back keeps what the read gave.
  std::vector<uint8_t> setup = emu::DefaultBoardSetup();
  setup[2782] = c.flagSelector;
  setup[2150] = c.flag;
  setup[2523] = c.saSelector;
  std::vector<uint8_t> saSetup = emu::DefaultBoardSaSetup();
  saSetup[194] = c.saFlag;
  auto& vars = platform.GetCore().Variables();
  vars.Put(u"Setup", emu::kBoardSetupGuid, kNvBs, setup);
  vars.Put(u"SaSetup", emu::kBoardSaSetupGuid, kNvBs, saSetup);
  platform.RunThrough(Phase::DriverEntry);

  const auto setupWrites = WritesOf(platform, u"Setup");
  ASSERT_EQ(setupWrites.size(), c.setupWritten ? 1u : 0u);
  std::vector<uint8_t> expectedSetup = setup;
  expectedSetup[2150] = c.flagAfter;
  EXPECT_EQ(vars.Find(u"Setup", emu::kBoardSetupGuid)->data, expectedSetup);
  if (c.setupWritten) {
    EXPECT_EQ(setupWrites[0]->attributes, kNvBs);
    EXPECT_EQ(setupWrites[0]->data, expectedSetup) << "the whole buffer, one byte changed";
  }

  const auto saWrites = WritesOf(platform, u"SaSetup");
  ASSERT_EQ(saWrites.size(), c.saSetupWritten ? 1u : 0u);
  std::vector<uint8_t> expectedSa = saSetup;
  expectedSa[194] = c.saFlagAfter;
  EXPECT_EQ(vars.Find(u"SaSetup", emu::kBoardSaSetupGuid)->data, expectedSa);
  if (c.saSetupWritten) {
    EXPECT_EQ(saWrites[0]->attributes, kNvBs);
    EXPECT_EQ(saWrites[0]->data.size(), emu::kBoardSaSetupSize);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupReconciliation,
                         testing::Values(
                             //   what                                      2782 cmos 2150 2523 194  2150' wr  194' wr
                             Case{"selector 0 changes nothing", 0, 1, 0, 0, 0, 0, false, 0, false},
                             Case{"selector 0 keeps a set flag", 0, 0, 7, 0, 0, 7, false, 0, false},
                             Case{"selector 1 forces the flag", 1, 0, 0, 0, 0, 1, true, 0, false},
                             Case{"selector 1 with the flag set already", 1, 0, 1, 0, 0, 1, false, 0, false},
                             Case{"selector 3 turns any value into 1", 3, 0, 5, 0, 0, 1, true, 0, false},
                             Case{"selector 2 with the CMOS switch off", 2, 0, 0, 0, 0, 0, false, 0, false},
                             Case{"selector 2 with the CMOS switch on", 2, 1, 0, 0, 0, 1, true, 0, false},
                             Case{"selector 2, switch on, flag set already", 2, 1, 1, 0, 0, 1, false, 0, false},
                             Case{"SaSetup selector 3 clears the SaSetup flag", 0, 0, 0, 3, 1, 0, false, 0, true},
                             Case{"SaSetup selector 3 with the flag clear already", 0, 0, 0, 3, 0, 0, false, 0, false},
                             Case{"other SaSetup selector keeps the flag", 0, 0, 0, 2, 1, 0, false, 1, false},
                             Case{"both adjustments in one boot", 1, 0, 0, 3, 9, 1, true, 0, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST(SetupVariables, RewriteHobWritesSetupBackUnchangedBeforeTheAdjustment) {
  Board board = emu::DefaultBoard();
  board.hobs.push_back(emu::AddSetupRewriteHob);
  Platform platform(board);
  const std::vector<uint8_t> original = platform.GetCore().Variables().Find(u"Setup", emu::kBoardSetupGuid)->data;
  platform.RunThrough(Phase::DriverEntry);
  const auto writes = WritesOf(platform, u"Setup");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]->data, original);
  EXPECT_EQ(writes[0]->attributes, emu::kBoardSetupAttributes);
  EXPECT_EQ(writes[1]->data[2150], 1);
}

// "Setup" comes from earlier firmware: bytes it does not hold are never taken from the buffer,
// and a write-back carries exactly the size that was read.
TEST(SetupVariables, SetupOfAnotherSizeIsUsedOnlyAsFarAsItReaches) {
  struct Row {
    const char* what;
    size_t size;
    EFI_STATUS status;
    size_t setupWrites, saSetupWrites;
  } rows[] = {
      {"100 bytes: none of the bytes used", 100, EFI_SUCCESS, 0, 0},
      {"2600 bytes: the SaSetup selector, but not the flag's selector", 2600, EFI_SUCCESS, 0, 1},
      {"2783 bytes: every byte used", 2783, EFI_SUCCESS, 1, 1},
      {"exactly the board's 5916 bytes", 5916, EFI_SUCCESS, 1, 1},
      {"5917 bytes: too large for the buffer", 5917, EFI_BUFFER_TOO_SMALL, 0, 0},
      {"empty", 0, EFI_SUCCESS, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Platform platform(emu::DefaultBoard());
    std::vector<uint8_t> setup = emu::DefaultBoardSetup();
    setup.resize(row.size, 0);
    auto& vars = platform.GetCore().Variables();
    if (row.size == 0) {
      // A variable cannot be empty in the store; the nearest is one the earlier phase never made.
      vars.Remove(u"Setup", emu::kBoardSetupGuid);
    } else {
      vars.Put(u"Setup", emu::kBoardSetupGuid, emu::kBoardSetupAttributes, setup);
    }
    platform.RunThrough(Phase::DriverEntry);
    const emu::DriverRun* run = scenario::FindDriver(platform, kBoard);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->status, EFI_SUCCESS);
    const EFI_STATUS read = row.size == 0 ? EFI_NOT_FOUND : row.status;
    EXPECT_EQ(scenario::TracedSetupReadStatus(platform), read == EFI_SUCCESS ? "" : emu::StatusText(read));
    const auto writes = WritesOf(platform, u"Setup");
    EXPECT_EQ(writes.size(), row.setupWrites);
    for (const auto* w : writes) {
      EXPECT_EQ(w->data.size(), row.size);
      EXPECT_EQ(w->data[2150], 1);
    }
    EXPECT_EQ(WritesOf(platform, u"SaSetup").size(), row.saSetupWrites);
    EXPECT_TRUE(platform.GetCore().Faults().empty());
  }
}

}  // namespace
