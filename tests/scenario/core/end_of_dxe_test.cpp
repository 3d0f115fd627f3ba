// End of DXE on the emulated board: the two S3 boot-script entries of the ACPI power-management
// block, and the security-configuration measurement through TCG2 or, failing that, TCG 1.2.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>

#include <functional>
#include <string>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/services/s3_save_state.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "support/uefi/s3_save_state.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::Phase;
using emu::Platform;

constexpr const char* kBoard = "BoardPlatformDxe";
const std::string kDmaText = "DMA Protection Disabled";

TEST(EndOfDxeS3, RecordsTheSmiEnableValueWithFourBitsClearedThenThePmStatusWrite) {
  struct Row {
    uint32_t smiEnable, recorded;
  } rows[] = {{0x000240FF, 0x000000B7}, {0xFFFFFFFF, 0xFFFDBFB7}, {0, 0}, {0x00024048, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.smiEnable);
    Board board = emu::DefaultBoard();
    emu::ChipsetConfig(board)->smiEnable = row.smiEnable;
    Platform platform(board);
    platform.RunThrough(Phase::DriverEntry);
    EXPECT_TRUE(emu::S3SaveState::Active()->Calls().empty());  // nothing before the end of DXE
    platform.RunThrough(Phase::EndOfDxe);
    const std::vector<emu::BootScriptEntry> script = emu::S3SaveState::Active()->Script();
    ASSERT_EQ(script.size(), 2u);
    EXPECT_EQ(script[0].agent, kBoard);
    EXPECT_EQ(script[0].opcode, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE);
    EXPECT_EQ(script[0].width, EfiBootScriptWidthUint32);
    EXPECT_EQ(script[0].address, 0x1830u);
    EXPECT_EQ(script[0].values, std::vector<uint64_t>{row.recorded});
    EXPECT_EQ(script[1].opcode, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE);
    EXPECT_EQ(script[1].width, EfiBootScriptWidthUint16);
    EXPECT_EQ(script[1].address, 0x1800u);
    EXPECT_EQ(script[1].values, std::vector<uint64_t>{0x0010});
    // The register itself is only read.
    EXPECT_EQ(platform.GetMachine().PmBlock().SmiEnableValue(), row.smiEnable);
    // A second signal of the group finds the notification closed.
    platform.GetCore().SignalEventGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    EXPECT_EQ(emu::S3SaveState::Active()->Calls().size(), 2u);
  }
}

TEST(EndOfDxeS3, ARefusedEntryDoesNotStopTheSecond) {
  Board board = emu::DefaultBoard();
  board.steps[Phase::EndOfDxe].push_back(
      [](Platform&) { emu::S3SaveState::Active()->FailNextWrite(EFI_OUT_OF_RESOURCES); });
  Platform platform(board);
  platform.Boot();
  const auto& calls = emu::S3SaveState::Active()->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(emu::S3SaveState::Active()->Script().size(), 1u);
  EXPECT_EQ(emu::S3SaveState::Active()->Script()[0].address, 0x1800u);
  EXPECT_FALSE(platform.Halted());
}

// What the TPM logged for the board driver: (via, text) in order.
std::vector<std::pair<std::string, std::string>> Measured(Platform& platform) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const emu::TpmEvent& e : emu::TpmOf(platform)->Events()) {
    if (e.agent != kBoard) continue;
    EXPECT_EQ(e.pcr, 7u);
    EXPECT_EQ(e.type, 0x80000007u);
    EXPECT_TRUE(e.logged);
    const std::string text(e.data.begin(), e.data.end());
    EXPECT_EQ(e.digests, emu::TpmDigests::Of(text.data(), text.size(), emu::kTpmBanksSha1Sha256));
    out.push_back({e.via, text});
  }
  return out;
}

TEST(EndOfDxeMeasurement, DmaProtectionOffIsMeasuredIntoPcr7AtTheEndOfDxe) {
  Board board = emu::DefaultBoard();
  emu::ChipsetConfig(board)->dmaProtection = 0;
  Platform platform(board);
  platform.RunThrough(Phase::DriverEntry);
  EXPECT_TRUE(Measured(platform).empty());
  // PCR 7 holds the board's Secure Boot policy by now.
  const emu::Sha256Digest before256 = emu::TpmOf(platform)->Sha256Pcr(7);
  const emu::Sha1Digest before1 = emu::TpmOf(platform)->Sha1Pcr(7);
  platform.RunThrough(Phase::EndOfDxe);
  using Row = std::pair<std::string, std::string>;
  EXPECT_EQ(Measured(platform), (std::vector<Row>{{"EFI_TCG2_PROTOCOL", kDmaText}}));
  // The PCR is the extend of its value before with the text's digest.
  emu::Sha256Digest after256{};
  emu::Sha1Digest after1{};
  uint8_t joined[64];
  std::memcpy(joined, before256.data(), 32);
  SHA256(reinterpret_cast<const uint8_t*>(kDmaText.data()), kDmaText.size(), joined + 32);
  SHA256(joined, 64, after256.data());
  std::memcpy(joined, before1.data(), 20);
  SHA1(reinterpret_cast<const uint8_t*>(kDmaText.data()), kDmaText.size(), joined + 20);
  SHA1(joined, 40, after1.data());
  EXPECT_EQ(emu::TpmOf(platform)->Sha256Pcr(7), after256);
  EXPECT_EQ(emu::TpmOf(platform)->Sha1Pcr(7), after1);
  // The TCG2 event as the driver filled it: header 14, version 1, data without a NUL.
  const emu::TcgCall& call = emu::Tcg2Of(platform)->Calls().back();
  EXPECT_EQ(call.flags, 0u);
  EXPECT_EQ(std::string(call.hashedData.begin(), call.hashedData.end()), kDmaText);
  platform.Boot();
  EXPECT_EQ(Measured(platform).size(), 1u);
  EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
  for (const auto& a : platform.GetCore().LiveAllocations())
    EXPECT_FALSE(a.owner == kBoard && a.size == 2) << "the measurement context is freed";
}

TEST(EndOfDxeMeasurement, TheTcg12ProtocolTakesOverWhenTcg2IsMissingOrFails) {
  struct Row {
    const char* name;
    bool tcg2, tcg;
    EFI_STATUS tcg2Failure, tcgFailure;
    std::vector<std::pair<std::string, std::string>> measured;
    size_t tcgCalls;
  } rows[] = {
      {"TCG2 only", true, false, EFI_SUCCESS, EFI_SUCCESS, {{"EFI_TCG2_PROTOCOL", kDmaText}}, 0},
      {"TCG2 preferred over TCG 1.2", true, true, EFI_SUCCESS, EFI_SUCCESS, {{"EFI_TCG2_PROTOCOL", kDmaText}}, 0},
      {"TCG 1.2 only", false, true, EFI_SUCCESS, EFI_SUCCESS, {{"EFI_TCG_PROTOCOL", kDmaText}}, 1},
      {"TCG2 fails: TCG 1.2", true, true, EFI_DEVICE_ERROR, EFI_SUCCESS, {{"EFI_TCG_PROTOCOL", kDmaText}}, 1},
      {"TCG2 warns: kept", true, true, EFI_WARN_STALE_DATA, EFI_SUCCESS, {}, 0},
      {"both fail", true, true, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, {}, 1},
      {"TCG2 fails, no TCG 1.2", true, false, EFI_DEVICE_ERROR, EFI_SUCCESS, {}, 0},
      {"no TPM protocol", false, false, EFI_SUCCESS, EFI_SUCCESS, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board = emu::DefaultBoard();
    emu::ChipsetConfig(board)->dmaProtection = 0;
    emu::TpmBoardConfig* tpm = emu::TpmConfig(board);
    tpm->tcg2Protocol = row.tcg2;
    tpm->tcgProtocol = row.tcg;
    tpm->tcg2Failure = row.tcg2Failure;
    tpm->tcgFailure = row.tcgFailure;
    Platform platform(board);
    platform.Boot();
    EXPECT_EQ(Measured(platform), row.measured);
    EXPECT_EQ(emu::TcgOf(platform)->Calls().size(), row.tcgCalls);
    if (row.tcgCalls == 1) {
      // The TCG 1.2 event: SHA-1 of the text, 23 bytes of data.
      const emu::TcgCall& c = emu::TcgOf(platform)->Calls()[0];
      EXPECT_EQ(c.flags, 4u);  // SHA-1
      EXPECT_EQ(c.pcr, 7u);
      EXPECT_EQ(c.eventType, 0x80000007u);
      EXPECT_EQ(c.eventData.size(), 23u);
      EXPECT_EQ(std::string(c.hashedData.begin(), c.hashedData.end()), kDmaText);
    }
    EXPECT_FALSE(platform.Halted());
    EXPECT_TRUE(platform.GetCore().Faults().empty());
    EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
  }
}

TEST(EndOfDxeMeasurement, NothingIsRegisteredWhileDmaProtectionIsOnAndNoControllerIsDowngraded) {
  Board board = emu::DefaultBoard();
  emu::ChipsetConfig(board)->dmaProtection = 1;
  emu::TpmConfig(board)->tcgProtocol = true;
  Platform platform(board);
  platform.Boot();
  EXPECT_TRUE(Measured(platform).empty());
  EXPECT_TRUE(emu::Tcg2Of(platform)->Calls().empty());
  EXPECT_TRUE(emu::TcgOf(platform)->Calls().empty());
}

}  // namespace
