// The reference TPM 2.0 behind the emulated board: what the report says of it, its non-volatile
// memory across boots, and boots of a TPM that answers errors or enters failure mode from its n-th
// command on.
#include <gtest/gtest.h>

#include <string>

#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/report/boot_report.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "platform/services/tpm2_commands.h"
#include "tests/scenario/report_samples.h"

namespace {

std::string Characters(uint32_t v) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (const char c = static_cast<char>(v >> shift); c >= 0x20 && c < 0x7F) text += c;
  return text;
}

TEST(ReferenceTpm, TheReportShowsTheManufacturerAndBanksTheTpmAnswers) {
  emu::Platform platform(emu::DefaultBoard());
  platform.Boot();
  // What a driver reads through EFI_TCG2_PROTOCOL is the TPM's own answer to TPM2_GetCapability.
  emu::Tcg2Protocol* tcg2 = emu::Tcg2Of(platform);
  EFI_TCG2_BOOT_SERVICE_CAPABILITY cap{};
  cap.Size = sizeof cap;
  ASSERT_EQ(tcg2->Protocol()->GetCapability(tcg2->Protocol(), &cap), EFI_SUCCESS);
  const UINT32 manufacturer = cap.ManufacturerID, active = cap.ActivePcrBanks, supported = cap.HashAlgorithmBitmap;
  EXPECT_EQ(active, emu::kTpmBanksSha1Sha256);
  EXPECT_EQ(supported & active, active);
  EXPECT_NE(manufacturer, 0u);
  const nlohmann::json report = scenario::Report(platform);
  const nlohmann::json& tpm = report["sections"]["tpm"]["tpm"];
  EXPECT_EQ(tpm["manufacturer"], Characters(manufacturer));
  EXPECT_EQ(tpm["family"], "2.0");
  EXPECT_EQ(tpm["active_banks"], "SHA-1, SHA-256");
  EXPECT_EQ(tpm["started"], true);
  EXPECT_TRUE(report["sections"]["tpm"]["failed_commands"].empty());
}

TEST(ReferenceTpm, ItsNonVolatileMemorySurvivesAReBootAndEachBootStartsFromClearedPcrs) {
  emu::Board board = emu::DefaultBoard();
  emu::TpmConfig(board)->tpm.banks = EFI_TCG2_BOOT_HASH_ALG_SHA256 | EFI_TCG2_BOOT_HASH_ALG_SHA512;
  emu::Platform platform(board);
  platform.Boot();
  emu::Tpm* tpm = emu::TpmOf(platform);
  const emu::Sha256Digest pcr2 = tpm->Sha256Pcr(2);
  EXPECT_NE(pcr2, emu::Sha256Digest{});
  const size_t events = tpm->Events().size();
  // The banks are the TPM's: asking for others on a later boot does not reallocate them.
  emu::TpmConfig(platform.GetBoard())->tpm.banks = emu::kTpmBanksSha1Sha256;
  platform.Reboot();
  platform.Boot();
  tpm = emu::TpmOf(platform);
  EXPECT_EQ(tpm->Identity().activeBanks, EFI_TCG2_BOOT_HASH_ALG_SHA256 | EFI_TCG2_BOOT_HASH_ALG_SHA512);
  // TPM2_Startup(CLEAR): the second boot's measurements start from zero again.
  EXPECT_EQ(tpm->Events().size(), events);
  EXPECT_EQ(tpm->Sha256Pcr(2), pcr2);
  emu::PcrBanks replayed, read;
  ASSERT_TRUE(emu::Tpm::Replay(tpm->EventLog(), &replayed));
  ASSERT_TRUE(tpm->ReadPcrs(&read));
  for (const auto& [pcr, value] : replayed.sha512) EXPECT_EQ(read.sha512.at(pcr), value) << "PCR " << pcr;
  EXPECT_TRUE(replayed.sha1.empty());
}

// Every TPM command can fail: the boot goes on, every measurement the TPM refused is missing from
// the log, and every one it took is there.
TEST(ReferenceTpm, ABoardWhoseTpmFailsFromTheNthCommandOnStillBootsAndLogsOnlyWhatWasExtended) {
  for (emu::TpmFailure failure : {emu::TpmFailure::kError, emu::TpmFailure::kFailureMode}) {
    for (uint32_t from : {1u, 2u, 3u, 4u, 5u, 6u}) {
      SCOPED_TRACE(testing::Message() << (failure == emu::TpmFailure::kError ? "error" : "failure mode") << " from "
                                      << from);
      emu::Board board = emu::DefaultBoard();
      emu::TpmConfig(board)->tpm.failure = failure;
      emu::TpmConfig(board)->tpm.failFromCommand = from;
      emu::Platform platform(board);
      platform.Boot();
      EXPECT_FALSE(platform.Halted());
      EXPECT_TRUE(platform.HasRun(emu::Phase::VirtualAddressChange));
      emu::Tpm* tpm = emu::TpmOf(platform);
      // The first power-on ran the manufacture's commands too; the failure counts from there.
      EXPECT_FALSE(tpm->FailedCommands().empty());
      size_t extends = 0, refused = 0;
      for (const emu::TcgCall& c : emu::Tcg2Of(platform)->Calls())
        if (c.member == "HashLogExtendEvent") {
          ++extends;
          refused += c.status == EFI_DEVICE_ERROR;
        }
      size_t driverEvents = 0;
      for (const emu::TpmEvent& e : tpm->Events()) driverEvents += e.via == "EFI_TCG2_PROTOCOL";
      EXPECT_EQ(driverEvents, extends - refused);
      const nlohmann::json report = scenario::Report(platform);
      EXPECT_FALSE(report["sections"]["tpm"]["failed_commands"].empty());
      EXPECT_EQ(report["sections"]["tpm"]["pcr_read"], false);
    }
  }
}

}  // namespace
