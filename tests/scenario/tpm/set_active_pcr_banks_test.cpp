// EFI_TCG2_PROTOCOL.SetActivePcrBanks on the emulated board: TPM2_PCR_Allocate in the reference
// TPM, the banks of this boot unchanged, the new ones active from the next boot on (its log's
// Spec ID event names them), and GetResultOfSetActivePcrBanks telling the TPM's answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boards/board_file.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/report/boot_report.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "platform/services/tpm2_commands.h"

namespace {

constexpr emu::TpmBanks kSha256 = EFI_TCG2_BOOT_HASH_ALG_SHA256;
constexpr emu::TpmBanks kSha384 = EFI_TCG2_BOOT_HASH_ALG_SHA384;

// A board whose setup asks for `banks` at the end of DXE and keeps the status; with `refuse`,
// the TPM answers TPM_RC_FAILURE to that one request's command.
emu::Board AskingBoard(emu::TpmBanks banks, EFI_STATUS* status, bool refuse = false) {
  emu::Board board = emu::DefaultBoard();
  board.steps[emu::Phase::EndOfDxe].push_back([banks, status, refuse](emu::Platform& platform) {
    EFI_TCG2_PROTOCOL* tcg2 = emu::Tcg2Of(platform)->Protocol();
    emu::Tpm* tpm = emu::TpmOf(platform);
    const struct emu::TpmConfig healthy = tpm->Config();
    if (refuse) {
      struct emu::TpmConfig failing = healthy;
      failing.failure = emu::TpmFailure::kError;
      failing.failFromCommand = tpm->CommandCount() + 1;
      tpm->Configure(failing);
    }
    *status = tcg2->SetActivePcrBanks(tcg2, banks);
    tpm->Configure(healthy);
  });
  return board;
}

TEST(SetActivePcrBanks, TheBanksAskedForAreActiveFromTheNextBootOn) {
  EFI_STATUS status = EFI_NOT_READY;
  emu::Platform platform(AskingBoard(kSha256 | kSha384, &status));
  platform.Boot();
  ASSERT_EQ(status, EFI_SUCCESS);
  emu::Tpm* tpm = emu::TpmOf(platform);
  // This boot measures on into the banks it started with.
  EXPECT_EQ(tpm->Identity().activeBanks, emu::kTpmBanksSha1Sha256);
  EXPECT_EQ(tpm->BankRequest().banks, kSha256 | kSha384);
  EXPECT_EQ(tpm->BankRequest().response, 0u);
  EFI_TCG2_PROTOCOL* tcg2 = emu::Tcg2Of(platform)->Protocol();
  UINT32 present = 0, response = 1;
  EXPECT_EQ(tcg2->GetResultOfSetActivePcrBanks(tcg2, &present, &response), EFI_SUCCESS);
  EXPECT_EQ(present, 1u);
  EXPECT_EQ(response, 0u);

  platform.Reboot();
  platform.Boot();
  tpm = emu::TpmOf(platform);
  EXPECT_EQ(tpm->Identity().activeBanks, kSha256 | kSha384);
  EFI_TCG2_EVENT_ALGORITHM_BITMAP active{0};
  tcg2 = emu::Tcg2Of(platform)->Protocol();
  EXPECT_EQ(tcg2->GetActivePcrBanks(tcg2, &active), EFI_SUCCESS);
  EXPECT_EQ(active, kSha256 | kSha384);
  // The log of the second boot has the new banks, and replays to the TPM's values in them.
  emu::PcrBanks replayed, read;
  ASSERT_TRUE(emu::Tpm::Replay(tpm->EventLog(), &replayed));
  ASSERT_TRUE(tpm->ReadPcrs(&read));
  EXPECT_TRUE(replayed.sha1.empty());
  ASSERT_FALSE(replayed.sha384.empty());
  for (const auto& [pcr, value] : replayed.sha384) EXPECT_EQ(read.sha384.at(pcr), value) << "PCR " << pcr;
  EXPECT_EQ(emu::BuildBootReport(platform)["sections"]["tpm"]["tpm"]["active_banks"], "SHA-256, SHA-384");
}

// Banks the TPM does not have, no bank, a TPM that did not start and a TPM that refuses the
// allocation: refused, and the banks of the next boot are this boot's.
TEST(SetActivePcrBanks, ARequestTheTpmCannotTakeChangesNothing) {
  struct Row {
    const char* name;
    emu::TpmBanks banks;
    bool notStarted;  // the TPM refuses every command of the boot
    bool refuse;      // the TPM refuses the TPM2_PCR_Allocate
    EFI_STATUS status;
  } rows[] = {
      {"no bank", {0}, false, false, EFI_INVALID_PARAMETER},
      {"a bank no TPM has", kSha256 | emu::TpmBanks{0x10}, false, false, EFI_INVALID_PARAMETER},
      {"the TPM did not start", kSha256, true, false, EFI_DEVICE_ERROR},
      {"the TPM refuses TPM2_PCR_Allocate", kSha256, false, true, EFI_DEVICE_ERROR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EFI_STATUS status = EFI_NOT_READY;
    emu::Board board = AskingBoard(row.banks, &status, row.refuse);
    if (row.notStarted) emu::TpmConfig(board)->tpm.failure = emu::TpmFailure::kError;
    emu::Platform platform(board);
    platform.Boot();
    EXPECT_EQ(status, row.status);
    EXPECT_FALSE(platform.Halted());
    emu::Tpm* tpm = emu::TpmOf(platform);
    EXPECT_EQ(tpm->BankRequest().present, row.refuse);
    if (row.refuse) EXPECT_EQ(tpm->BankRequest().response, emu::tpm2::TPM_RC_FAILURE);
    emu::TpmConfig(platform.GetBoard())->tpm.failure = emu::TpmFailure::kNone;
    platform.Reboot();
    platform.Boot();
    EXPECT_EQ(emu::TpmOf(platform)->Identity().activeBanks, emu::kTpmBanksSha1Sha256);
  }
}

// The board-file key: the setup asks at ready to boot, and the second boot has the banks.
TEST(SetActivePcrBanks, TheBoardFileKeyAsksAtReadyToBoot) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("request_banks_" + std::to_string(getpid()) + ".toml");
  std::ofstream(file)
      << "base = \"default\"\ndescription = \"asks for SHA-384\"\n[tpm]\nrequest_banks = [\"SHA-384\"]\n";
  emu::Board board;
  emu::BoardFileError error;
  const bool loaded = emu::LoadBoardFile(file.string(), &board, &error);
  std::filesystem::remove(file);
  ASSERT_TRUE(loaded) << error.Text();
  emu::Platform platform(board);
  platform.Boot();
  EXPECT_EQ(emu::TpmOf(platform)->Identity().activeBanks, emu::kTpmBanksSha1Sha256);
  platform.Reboot();
  platform.Boot();
  EXPECT_EQ(emu::TpmOf(platform)->Identity().activeBanks, kSha384);
  EXPECT_EQ(emu::BuildBootReport(platform)["sections"]["tpm"]["bank_request"]["banks"], "SHA-384");
}

}  // namespace
