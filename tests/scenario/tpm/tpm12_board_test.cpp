// A board of the TPM 1.2 generation (boards/tpm12-desktop.toml): the reference TPM 1.2 behind
// EFI_TCG_PROTOCOL, no EFI_TCG2_PROTOCOL, and a SHA-1 event log in the TCG 1.2 format. The
// drivers measure through the one protocol there is; the log replays, by a hash chain of the
// test's own, to what TPM_PcrRead returns; a TPM that fails from its n-th command leaves a boot
// that goes on and a log of only what was extended.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/report/artifact_export.h"
#include "platform/report/boot_report.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "platform/services/tpm12_commands.h"
#include "platform/text/published_guids.h"
#include "support/uefi/tcg.h"
#include "support/uefi/tcg_events.h"
#include "tests/scenario/command_run.h"

namespace {

using Sha1 = std::array<uint8_t, 20>;

emu::Board Tpm12Board() {
  emu::Board board;
  EXPECT_TRUE(emu::BoardByName("tpm12-desktop", &board));
  return board;
}

// One TCG_PCR_EVENT of a TCG 1.2 log, read by the test itself.
struct Record {
  uint32_t pcr = 0, type = 0;
  Sha1 digest{};
  std::vector<uint8_t> data;
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The records, or none with `ok` false when a record runs past the end.
std::vector<Record> Records(const std::vector<uint8_t>& log, bool* ok) {
  std::vector<Record> out;
  size_t at = 0;
  *ok = true;
  while (at < log.size()) {
    if (log.size() - at < 32) return *ok = false, out;
    Record r;
    r.pcr = Le32(&log[at]);
    r.type = Le32(&log[at + 4]);
    std::memcpy(r.digest.data(), &log[at + 8], 20);
    const uint32_t size = Le32(&log[at + 28]);
    if (log.size() - at - 32 < size) return *ok = false, out;
    r.data.assign(log.begin() + at + 32, log.begin() + at + 32 + size);
    at += 32 + size;
    out.push_back(std::move(r));
  }
  return out;
}

// PCR = SHA-1(PCR || digest) from zero, for every record but EV_NO_ACTION.
std::map<uint32_t, Sha1> Chain(const std::vector<Record>& records) {
  std::map<uint32_t, Sha1> pcrs;
  for (const Record& r : records) {
    if (r.type == EV_NO_ACTION) continue;
    Sha1& value = pcrs[r.pcr];
    uint8_t both[40];
    std::memcpy(both, value.data(), 20);
    std::memcpy(both + 20, r.digest.data(), 20);
    SHA1(both, sizeof both, value.data());
  }
  return pcrs;
}

Sha1 Sha1Of(const std::string& text) {
  Sha1 d;
  SHA1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d.data());
  return d;
}

TEST(Tpm12Board, BootsWithTheTcgProtocolOnlyAndItsLogChainsToTheTpmsPcrs) {
  emu::Board board = Tpm12Board();
  // Only EFI_TCG_PROTOCOL is in the protocol database when the drivers run.
  EFI_STATUS tcg2 = EFI_SUCCESS, tcg = EFI_NOT_FOUND;
  board.steps[emu::Phase::EndOfDxe].push_back([&](emu::Platform& p) {
    void* interface = nullptr;
    EFI_BOOT_SERVICES* bs = p.GetCore().BootServices();
    tcg2 = bs->LocateProtocol(const_cast<EFI_GUID*>(&emu::published::EFI_TCG2_PROTOCOL_GUID), nullptr, &interface);
    tcg = bs->LocateProtocol(const_cast<EFI_GUID*>(&emu::published::EFI_TCG_PROTOCOL_GUID), nullptr, &interface);
  });
  emu::Platform platform(board);
  platform.Boot();
  EXPECT_EQ(tcg2, EFI_NOT_FOUND);
  EXPECT_EQ(tcg, EFI_SUCCESS);
  ASSERT_FALSE(platform.Halted());
  EXPECT_TRUE(platform.GetCore().Faults().empty());
  emu::Tpm* tpm = emu::TpmOf(platform);
  ASSERT_NE(tpm, nullptr);
  EXPECT_TRUE(tpm->IsTpm12());
  EXPECT_TRUE(tpm->Identity().started);
  EXPECT_FALSE(tpm->Identity().deactivated);

  EXPECT_TRUE(emu::Tcg2Of(platform)->Calls().empty());

  const nlohmann::json report = emu::BuildBootReport(platform);
  const nlohmann::json& section = report["sections"]["tpm"];
  EXPECT_EQ(section["tpm"]["family"], "1.2");
  EXPECT_EQ(section["tpm"]["active_banks"], "SHA-1");
  EXPECT_EQ(section["log_format"], "TCG 1.2");
  EXPECT_TRUE(section["failed_commands"].empty());

  // TCG_PCR_EVENT records from the first byte: no Spec ID event.
  const std::vector<uint8_t> log = tpm->EventLog();
  bool ok = false;
  const std::vector<Record> records = Records(log, &ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].type, EV_S_CRTM_VERSION);
  for (const Record& r : records) EXPECT_NE(r.type, EV_NO_ACTION);
  EXPECT_EQ(std::string(log.begin(), log.end()).find("Spec ID Event"), std::string::npos);
  // The board's own measurements, the drivers' images and the separators are all there.
  size_t separators = 0, images = 0;
  for (const Record& r : records) {
    separators += r.type == EV_SEPARATOR;
    images += r.type == EV_EFI_BOOT_SERVICES_DRIVER;
  }
  EXPECT_EQ(separators, 8u);
  EXPECT_GE(images, 1u);

  // The test's own hash chain gives what TPM_PcrRead returns, PCR by PCR; the others are zero.
  const std::map<uint32_t, Sha1> chained = Chain(records);
  emu::PcrBanks read, replayed;
  ASSERT_TRUE(tpm->ReadPcrs(&read));
  ASSERT_TRUE(emu::Tpm::Replay(log, &replayed));
  EXPECT_TRUE(read.sha256.empty());
  for (uint32_t pcr = 0; pcr < 24; ++pcr) {
    if (pcr >= 17 && pcr <= 22) continue;  // reset by locality, never extended here
    SCOPED_TRACE(pcr);
    const auto it = chained.find(pcr);
    EXPECT_EQ(read.sha1.at(pcr), it == chained.end() ? Sha1{} : it->second);
    if (it != chained.end()) EXPECT_EQ(replayed.sha1.at(pcr), it->second);
  }
}

// BoardPlatformDxe finds no EFI_TCG2_PROTOCOL and measures each text through EFI_TCG_PROTOCOL:
// one TCG_PCR_EVENT of 23 or 33 bytes with the SHA-1 digest of the text, in PCR 7 of the TPM 1.2,
// "DMA Protection Disabled" first. ImageSecurityDxe, finding EFI_TCG_PROTOCOL, offers each
// image's disk partition table: a GPT event in PCR 5.
TEST(Tpm12Board, TheDriversMeasureThroughTheTcgProtocolIntoTheTpm12) {
  const std::string dma = "DMA Protection Disabled", downgraded = "Security Level is Downgraded to 0";
  struct Row {
    const char* base;  // the repository board the TPM 1.2 goes into
    std::vector<std::string> texts;
  } rows[] = {{"tpm12-desktop", {dma}}, {"link-controllers", {dma, downgraded}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.base);
    emu::Board board;
    ASSERT_TRUE(emu::BoardByName(row.base, &board));
    emu::TpmBoardConfig* tpm12 = emu::TpmConfig(board);
    tpm12->tpm.family = emu::TpmFamily::k12;
    tpm12->tpm.banks = EFI_TCG2_BOOT_HASH_ALG_SHA1;
    tpm12->tcg2Protocol = false;
    tpm12->tcgProtocol = true;
    emu::ChipsetConfig(board)->dmaProtection = 0;
    emu::Platform platform(board);
    platform.Boot();
    EXPECT_FALSE(platform.Halted());
    std::vector<std::string> called;
    for (const emu::TcgCall& c : emu::TcgOf(platform)->Calls())
      if (c.member == "HashLogExtendEvent" && c.agent == "BoardPlatformDxe") {
        EXPECT_EQ(c.status, EFI_SUCCESS);
        EXPECT_EQ(c.flags, TPM_ALG_SHA);
        called.emplace_back(c.eventData.begin(), c.eventData.end());
      }
    EXPECT_EQ(called, row.texts);

    emu::Tpm* tpm = emu::TpmOf(platform);
    bool ok = false;
    const std::vector<Record> records = Records(tpm->EventLog(), &ok);
    ASSERT_TRUE(ok);
    std::vector<std::string> logged;
    bool gpt = false;
    for (const Record& r : records) {
      gpt = gpt || (r.type == EV_EFI_GPT_EVENT && r.pcr == 5);
      if (r.type != EV_EFI_ACTION) continue;
      const std::string text(r.data.begin(), r.data.end());
      EXPECT_EQ(r.pcr, 7u);
      EXPECT_EQ(r.data.size(), text == dma ? 23u : 33u);
      EXPECT_EQ(r.digest, Sha1Of(text));
      logged.push_back(text);
    }
    EXPECT_EQ(logged, row.texts);
    EXPECT_TRUE(gpt);
    EXPECT_EQ(tpm->Sha1Pcr(7), Chain(records).at(7));
  }
}

// The members of EFI_TCG_PROTOCOL as a driver calls them, at the end of DXE on the 1.2 board.
TEST(Tpm12Board, TheTcgProtocolMembersAnswerFromTheTpm12) {
  emu::Board board = Tpm12Board();
  board.steps[emu::Phase::EndOfDxe].push_back([](emu::Platform& platform) {
    EFI_TCG_PROTOCOL* tcg = emu::TcgOf(platform)->Protocol();
    emu::Tpm* tpm = emu::TpmOf(platform);
    emu::Core& core = platform.GetCore();

    // StatusCheck: present, activated, and the log where it lies.
    TCG_EFI_BOOT_SERVICE_CAPABILITY cap{};
    UINT32 features = 1;
    EFI_PHYSICAL_ADDRESS location = 0, last = 0;
    ASSERT_EQ(tcg->StatusCheck(tcg, &cap, &features, &location, &last), EFI_SUCCESS);
    EXPECT_EQ(cap.TPMPresentFlag, 1);
    EXPECT_EQ(cap.TPMDeactivatedFlag, 0);
    EXPECT_EQ(cap.HashAlgorithmBitmap, 1);
    const std::vector<uint8_t> log = tpm->EventLog();
    ASSERT_NE(location, 0u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(location), log.data(), log.size()), 0);
    EXPECT_GT(last, location);
    EXPECT_LT(last, location + log.size());

    // HashAll: into a pool buffer of the caller's, or into the caller's own.
    const std::string data = "measured bytes";
    UINT64 size = 0;
    UINT8* result = nullptr;
    ASSERT_EQ(tcg->HashAll(tcg, (UINT8*)data.data(), data.size(), TPM_ALG_SHA, &size, &result), EFI_SUCCESS);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(std::memcmp(result, Sha1Of(data).data(), 20), 0);
    EXPECT_EQ(core.BootServices()->FreePool(result), EFI_SUCCESS);
    UINT8 own[20];
    UINT8* into = own;
    size = 19;
    EXPECT_EQ(tcg->HashAll(tcg, (UINT8*)data.data(), data.size(), TPM_ALG_SHA, &size, &into), EFI_BUFFER_TOO_SMALL);
    size = sizeof own;
    EXPECT_EQ(tcg->HashAll(tcg, (UINT8*)data.data(), data.size(), TPM_ALG_SHA, &size, &into), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(own, Sha1Of(data).data(), 20), 0);
    result = nullptr;
    EXPECT_EQ(tcg->HashAll(tcg, (UINT8*)data.data(), data.size(), 0x0B, &size, &result), EFI_UNSUPPORTED);
    core.FailAllocation(1);  // the pool buffer cannot be had
    EXPECT_EQ(tcg->HashAll(tcg, (UINT8*)data.data(), data.size(), TPM_ALG_SHA, &size, &result), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(result, nullptr);

    // PassThroughToTpm: a TPM_PcrRead of our own, answered by the TPM.
    const std::vector<uint8_t> command = emu::tpm12::PcrReadCommand(7);
    std::vector<uint8_t> response(30);
    ASSERT_EQ(tcg->PassThroughToTpm(tcg, static_cast<UINT32>(command.size()), (UINT8*)command.data(),
                                    static_cast<UINT32>(response.size()), response.data()),
              EFI_SUCCESS);
    emu::tpm12::Digest pcr7{};
    ASSERT_TRUE(emu::tpm12::ParseDigest(response, &pcr7));
    EXPECT_EQ(pcr7, tpm->Sha1Pcr(7));
    EXPECT_EQ(
        tcg->PassThroughToTpm(tcg, static_cast<UINT32>(command.size()), (UINT8*)command.data(), 29, response.data()),
        EFI_BUFFER_TOO_SMALL);
    // A PCR the TPM does not have: its error is the caller's to read.
    const std::vector<uint8_t> bad = emu::tpm12::PcrReadCommand(24);
    ASSERT_EQ(tcg->PassThroughToTpm(tcg, static_cast<UINT32>(bad.size()), (UINT8*)bad.data(),
                                    static_cast<UINT32>(response.size()), response.data()),
              EFI_SUCCESS);
    response.resize(10);
    EXPECT_EQ(emu::tpm12::ReturnCode(response), emu::tpm12::TPM_BADINDEX);

    // LogEvent: logged with the caller's digest, nothing extended.
    std::vector<uint8_t> event(TCG_PCR_EVENT_HEADER_SIZE + 4, 0);
    const uint32_t pcr = 7, type = EV_NO_ACTION, eventSize = 4;
    std::memcpy(&event[0], &pcr, 4);
    std::memcpy(&event[4], &type, 4);
    std::memcpy(&event[28], &eventSize, 4);
    const emu::Sha1Digest before = tpm->Sha1Pcr(7);
    const size_t records = tpm->Events().size();
    UINT32 number = 0;
    EXPECT_EQ(tcg->LogEvent(tcg, reinterpret_cast<TCG_PCR_EVENT*>(event.data()), &number, 0), EFI_SUCCESS);
    EXPECT_EQ(tpm->Events().size(), records + 1);
    EXPECT_FALSE(tpm->Events().back().extended);
    EXPECT_EQ(tpm->Sha1Pcr(7), before);
    EXPECT_EQ(tcg->LogEvent(tcg, nullptr, &number, 0), EFI_INVALID_PARAMETER);
  });
  emu::Platform platform(board);
  platform.Boot();
  EXPECT_FALSE(platform.Halted());
  EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
  emu::PcrBanks read, replayed;
  emu::Tpm* tpm = emu::TpmOf(platform);
  ASSERT_TRUE(tpm->ReadPcrs(&read));
  ASSERT_TRUE(emu::Tpm::Replay(tpm->EventLog(), &replayed));
  for (const auto& [pcr, value] : replayed.sha1) EXPECT_EQ(read.sha1.at(pcr), value) << "PCR " << pcr;
}

// Every TPM 1.2 command can fail: TPM_Startup, TPM_ContinueSelfTest, each TPM_GetCapability,
// each TPM_Extend. The boot goes on without a fault; every measurement the TPM refused is missing
// from the log and every one it took is there, so the log still replays to the TPM's PCRs.
TEST(Tpm12Board, ATpm12FailingFromTheNthCommandOnLeavesABootThatGoesOnAndALogOfWhatWasExtended) {
  for (emu::TpmFailure failure : {emu::TpmFailure::kError, emu::TpmFailure::kFailureMode}) {
    for (uint32_t from = 1; from <= 12; ++from) {
      SCOPED_TRACE(testing::Message() << (failure == emu::TpmFailure::kError ? "error" : "failure mode") << " from "
                                      << from);
      emu::Board board = Tpm12Board();
      emu::ChipsetConfig(board)->dmaProtection = 0;  // BoardPlatformDxe measures too
      emu::TpmConfig(board)->tpm.failure = failure;
      emu::TpmConfig(board)->tpm.failFromCommand = from;
      // What a driver learns at the end of DXE: StatusCheck, a TPM_PcrRead passed through, a
      // LogEvent.
      TCG_EFI_BOOT_SERVICE_CAPABILITY cap{};
      EFI_STATUS passed = EFI_NOT_READY, logged = EFI_NOT_READY;
      uint32_t readCode = 0;
      board.steps[emu::Phase::EndOfDxe].push_back([&](emu::Platform& p) {
        EFI_TCG_PROTOCOL* tcg = emu::TcgOf(p)->Protocol();
        tcg->StatusCheck(tcg, &cap, nullptr, nullptr, nullptr);
        const std::vector<uint8_t> command = emu::tpm12::PcrReadCommand(0);
        std::vector<uint8_t> response(64);
        passed = tcg->PassThroughToTpm(tcg, static_cast<UINT32>(command.size()), (UINT8*)command.data(),
                                       static_cast<UINT32>(response.size()), response.data());
        response.resize(static_cast<size_t>(response[2]) << 24 | response[3] << 16 | response[4] << 8 | response[5]);
        readCode = emu::tpm12::ReturnCode(response);
        std::vector<uint8_t> event(TCG_PCR_EVENT_HEADER_SIZE, 0);
        const uint32_t type = EV_NO_ACTION;
        std::memcpy(&event[4], &type, 4);
        UINT32 number = 0;
        logged = tcg->LogEvent(tcg, reinterpret_cast<TCG_PCR_EVENT*>(event.data()), &number, 0);
      });
      emu::Platform platform(board);
      platform.Boot();
      EXPECT_FALSE(platform.Halted());
      EXPECT_TRUE(platform.GetCore().Faults().empty());
      EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
      emu::Tpm* tpm = emu::TpmOf(platform);
      ASSERT_FALSE(tpm->FailedCommands().empty());
      const uint32_t expected =
          failure == emu::TpmFailure::kError ? emu::tpm12::TPM_FAIL : emu::tpm12::TPM_FAILEDSELFTEST;
      EXPECT_EQ(tpm->FailedCommands()[0].responseCode, expected);
      // The start-up is seven commands (TPM_Startup, TPM_ContinueSelfTest, five TPM_GetCapability,
      // which a TPM in failure mode still answers): the firmware measures nothing into a TPM that
      // did not start.
      const uint32_t startup = failure == emu::TpmFailure::kError ? 7 : 2;
      EXPECT_EQ(tpm->Identity().started, from > startup);
      if (from <= startup) EXPECT_TRUE(tpm->Events().empty());
      EXPECT_EQ(cap.TPMPresentFlag, from > startup ? 1 : 0);
      EXPECT_EQ(logged, from > startup ? EFI_SUCCESS : EFI_DEVICE_ERROR);
      // The command passed through gets the TPM's own answer, refusal included.
      EXPECT_EQ(passed, EFI_SUCCESS);
      EXPECT_EQ(readCode, expected);
      for (const emu::TcgCall& c : emu::TcgOf(platform)->Calls())
        if (c.member == "HashLogExtendEvent") EXPECT_EQ(c.status, EFI_DEVICE_ERROR);
      // A TPM that heals answers again: what it holds is what the log says.
      struct emu::TpmConfig healed = tpm->Config();
      healed.failure = emu::TpmFailure::kNone;
      tpm->Configure(healed);
      emu::PcrBanks read, replayed;
      ASSERT_TRUE(emu::Tpm::Replay(tpm->EventLog(), &replayed));
      if (!tpm->Identity().started) continue;
      ASSERT_TRUE(tpm->ReadPcrs(&read));
      for (uint32_t pcr = 0; pcr < 16; ++pcr) {
        const auto it = replayed.sha1.find(pcr);
        EXPECT_EQ(read.sha1.at(pcr), it == replayed.sha1.end() ? emu::Sha1Digest{} : it->second) << "PCR " << pcr;
      }
    }
  }
}

// libtpms runs one TPM of one family at a time: boards of both families in one process keep
// their own TPMs while the library is switched from one family to the other and back.
TEST(Tpm12Board, BoardsOfBothFamiliesInOneProcessKeepTheirOwnTpms) {
  emu::Platform tpm20(emu::DefaultBoard());
  tpm20.Boot();
  emu::PcrBanks first20;
  ASSERT_TRUE(emu::TpmOf(tpm20)->ReadPcrs(&first20));
  emu::Platform tpm12(Tpm12Board());
  tpm12.Boot();
  emu::PcrBanks first12;
  ASSERT_TRUE(emu::TpmOf(tpm12)->ReadPcrs(&first12));
  EXPECT_FALSE(emu::TpmOf(tpm20)->IsTpm12());
  EXPECT_TRUE(emu::TpmOf(tpm12)->IsTpm12());
  // Each read switches the library to the other family, each TPM's PCRs with it.
  for (int round = 0; round < 2; ++round) {
    emu::PcrBanks again20, again12;
    ASSERT_TRUE(emu::TpmOf(tpm20)->ReadPcrs(&again20));
    ASSERT_TRUE(emu::TpmOf(tpm12)->ReadPcrs(&again12));
    EXPECT_EQ(again20.sha256, first20.sha256);
    EXPECT_EQ(again20.sha1, first20.sha1);
    EXPECT_EQ(again12.sha1, first12.sha1);
  }
  // Both boot again from their own non-volatile memory, to the same PCRs.
  tpm20.Reboot();
  tpm20.Boot();
  tpm12.Reboot();
  tpm12.Boot();
  emu::PcrBanks second20, second12;
  ASSERT_TRUE(emu::TpmOf(tpm20)->ReadPcrs(&second20));
  ASSERT_TRUE(emu::TpmOf(tpm12)->ReadPcrs(&second12));
  EXPECT_EQ(second20.sha256, first20.sha256);
  EXPECT_EQ(second12.sha1, first12.sha1);
}

// tpm2_eventlog (tpm2-tools) reads the TCG 1.2 format as well: every record with its one SHA-1
// digest, no Spec ID event, and the PCRs it replays are the ones the export read from the TPM.
TEST(Tpm12Board, Tpm2EventlogDecodesTheSha1LogAndReplaysItToTheExportedPcrs) {
  if (std::system("command -v tpm2_eventlog >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tpm2_eventlog (tpm2-tools) is not installed";
  emu::Platform platform(Tpm12Board());
  platform.Boot();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tpm12_eventlog_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::string error;
  ASSERT_TRUE(emu::ExportBootArtifacts(platform, emu::BuildBootReport(platform), dir.string(), &error)) << error;
  const scenario::CommandRun run =
      scenario::RunCommand("tpm2_eventlog " + (dir / "tpm" / "eventlog.bin").string() + " 2>&1");
  std::ifstream in(dir / "tpm" / "pcrs.txt");
  const std::string pcrs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("Spec ID"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("sha256"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("EV_S_CRTM_VERSION"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("EV_EFI_GPT_EVENT"), std::string::npos) << run.out;
  size_t events = 0, oneDigest = 0;
  for (size_t at = run.out.find("EventType:"); at != std::string::npos; at = run.out.find("EventType:", at + 1))
    ++events;
  for (size_t at = run.out.find("DigestCount: 1"); at != std::string::npos; at = run.out.find("DigestCount: 1", at + 1))
    ++oneDigest;
  EXPECT_EQ(events, emu::TpmOf(platform)->Events().size());
  EXPECT_EQ(oneDigest, events);
  ASSERT_NE(run.out.find("pcrs:"), std::string::npos) << run.out;
  std::string replayed = run.out.substr(run.out.find("pcrs:"));
  while (!replayed.empty() && replayed.back() == '\n') replayed.pop_back();
  EXPECT_EQ(pcrs, replayed + "\n");
}

}  // namespace
