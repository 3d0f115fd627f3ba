// The board firmware's own measurements around the drivers': where in the boot they fall, and
// what a board whose TPM refuses them, whose variable store cannot read a policy variable, or
// whose firmware measures nothing of its own, is left with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/boards/board_file.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/core/variable_store.h"
#include "platform/services/measured_boot.h"
#include "platform/services/tpm.h"

namespace {

constexpr uint32_t kSeparator = 0x00000004;
constexpr uint32_t kCrtmVersion = 0x00000008;
constexpr uint32_t kDriverConfig = 0x80000001;
constexpr uint32_t kBootServicesDriver = 0x80000004;
constexpr uint32_t kBootServicesApplication = 0x80000003;

bool BoardsOwn(const emu::TpmEvent& e) { return e.agent == "PreMemoryFirmware" || e.agent == "PlatformTpmDxe"; }

// The PCR 7 measurement of a policy variable, by its name in the UEFI_VARIABLE_DATA.
const emu::TpmEvent* PolicyEvent(emu::Tpm& tpm, const std::u16string& name) {
  for (const emu::TpmEvent& e : tpm.Events()) {
    if (e.pcr != 7 || e.type != kDriverConfig || e.data.size() < 32) continue;
    uint64_t length = 0;
    std::memcpy(&length, e.data.data() + 16, 8);
    if (length == name.size() && e.data.size() >= 32 + 2 * length &&
        std::memcmp(e.data.data() + 32, name.data(), 2 * length) == 0)
      return &e;
  }
  return nullptr;
}

TEST(MeasuredBoot, TheSeparatorsFallBetweenThePlatformDriversAndTheBootOptions) {
  emu::Platform platform(emu::DefaultBoard());
  platform.Boot();
  const std::vector<emu::TpmEvent>& events = emu::TpmOf(platform)->Events();
  std::vector<size_t> separators, images;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].type == kSeparator) separators.push_back(i);
    if (events[i].type == kBootServicesDriver || events[i].type == kBootServicesApplication) images.push_back(i);
  }
  // One for each of PCRs 0 to 7, together, in order.
  ASSERT_EQ(separators.size(), 8u);
  for (uint32_t pcr = 0; pcr < 8; ++pcr) {
    EXPECT_EQ(separators[pcr], separators[0] + pcr);
    EXPECT_EQ(events[separators[pcr]].pcr, pcr);
    EXPECT_EQ(events[separators[pcr]].data, std::vector<uint8_t>(4, 0));
  }
  // The update driver admitted before the end of DXE is measured before them, the OS loader the
  // boot manager loads at ready to boot after them.
  ASSERT_FALSE(images.empty());
  EXPECT_LT(images.front(), separators.front());
  EXPECT_GT(images.back(), separators.back());
  // The Secure Boot policy is in PCR 7 before any driver measured anything.
  for (const char16_t* name : {u"SecureBoot", u"PK", u"KEK", u"db", u"dbx"}) {
    const emu::TpmEvent* e = PolicyEvent(*emu::TpmOf(platform), name);
    ASSERT_NE(e, nullptr);
    EXPECT_LT(e - events.data(), static_cast<std::ptrdiff_t>(images.front()));
  }
}

TEST(MeasuredBoot, AnUnreadablePolicyVariableIsMeasuredAsAbsent) {
  emu::Board board = emu::DefaultBoard();
  board.setup.push_back([](emu::Platform& platform) {
    platform.GetCore().Variables().FailGet(u"dbx", emu::published::EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_DEVICE_ERROR);
  });
  emu::Platform platform(board);
  platform.Boot();
  const emu::TpmEvent* dbx = PolicyEvent(*emu::TpmOf(platform), u"dbx");
  ASSERT_NE(dbx, nullptr);
  uint64_t dataLength = 1;
  std::memcpy(&dataLength, dbx->data.data() + 24, 8);
  EXPECT_EQ(dataLength, 0u);
  EXPECT_EQ(dbx->data.size(), 32u + 6u);
}

TEST(MeasuredBoot, ATpmThatRefusesEveryCommandLeavesTheBoardsMeasurementsUnloggedAndTheBootGoesOn) {
  emu::Board board = emu::DefaultBoard();
  emu::TpmConfig(board)->tpm.failure = emu::TpmFailure::kError;
  emu::Platform platform(board);
  platform.Boot();
  EXPECT_TRUE(platform.HasRun(emu::Phase::VirtualAddressChange));
  const emu::MeasuredBoot* measured = emu::MeasuredBootOf(platform);
  ASSERT_NE(measured, nullptr);
  EXPECT_GE(measured->Measurements().size(), 3u + 5u + 8u);  // PCR 0, the policy, the separators
  for (const emu::BoardMeasurement& m : measured->Measurements()) EXPECT_FALSE(m.extended) << m.what;
  for (const emu::TpmEvent& e : emu::TpmOf(platform)->Events()) EXPECT_FALSE(BoardsOwn(e));
}

TEST(MeasuredBoot, ABoardWhoseFirmwareMeasuresNothingOfItsOwnLogsOnlyTheDrivers) {
  emu::Board board = emu::DefaultBoard();
  emu::TpmConfig(board)->measuredBoot.enabled = false;
  emu::Platform platform(board);
  platform.Boot();
  EXPECT_EQ(emu::MeasuredBoot::Active(), nullptr);
  EXPECT_FALSE(emu::TpmOf(platform)->Events().empty());  // the images the security driver measured
  for (const emu::TpmEvent& e : emu::TpmOf(platform)->Events()) EXPECT_FALSE(BoardsOwn(e));
  EXPECT_EQ(emu::TpmOf(platform)->Sha256Pcr(7), emu::Sha256Digest{});
}

// The board file's S-CRTM version is the one PCR 0 gets, once.
TEST(MeasuredBoot, TheWorkstationsBoardFileNamesItsCrtmVersion) {
  emu::Board board;
  emu::BoardFileError error;
  ASSERT_TRUE(emu::LoadBoardFile(std::string(DXE_SOURCE_DIR) + "/boards/two-socket-workstation.toml", &board, &error))
      << error.Text();
  emu::Platform platform(board);
  platform.Boot();
  std::vector<std::vector<uint8_t>> versions;
  for (const emu::TpmEvent& e : emu::TpmOf(platform)->Events())
    if (e.type == kCrtmVersion) versions.push_back(e.data);
  std::vector<uint8_t> expected;
  for (char c : std::string("BF.0527.2026-WS") + '\0') expected.insert(expected.end(), {static_cast<uint8_t>(c), 0});
  EXPECT_EQ(versions, std::vector<std::vector<uint8_t>>{expected});
  EXPECT_EQ(emu::TpmOf(platform)->Events().front().pcr, 0u);
}

}  // namespace
