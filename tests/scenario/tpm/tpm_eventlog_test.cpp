// The TPM event log a booted board exports, read by tpm2_eventlog (tpm2-tools): it must decode
// every event, and the PCRs it replays must be the ones the emulated TPM holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boards/board_file.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/report/artifact_export.h"
#include "platform/report/boot_report.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "tests/scenario/tcg2_event.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/report_samples.h"

namespace {

namespace fs = std::filesystem;

bool HaveTpm2Eventlog() { return std::system("command -v tpm2_eventlog >/dev/null 2>&1") == 0; }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value tpm2_eventlog prints for one PCR of a bank in its "pcrs:" part ("    7  : 0x...").
std::string ReplayedPcr(const std::string& out, const std::string& bank, int pcr) {
  const size_t pcrs = out.find("pcrs:");
  if (pcrs == std::string::npos) return "";
  const size_t at = out.find("  " + bank + ":\n", pcrs);
  if (at == std::string::npos) return "";
  std::istringstream lines(out.substr(at + bank.size() + 4));
  for (std::string line; std::getline(lines, line) && line.rfind("    ", 0) == 0;) {
    std::istringstream fields(line);
    int index = -1;
    std::string colon, value;
    fields >> index >> colon >> value;
    if (index == pcr) return value;
  }
  return "";
}

// Measures through EFI_TCG2_PROTOCOL at the end of DXE, the way a driver does, and through the
// platform API, the way another emulated component does.
emu::Board MeasuringBoard() {
  emu::Board board = emu::DefaultBoard();
  board.steps[emu::Phase::EndOfDxe].push_back([](emu::Platform& platform) {
    emu::Tcg2Protocol* tcg2 = emu::Tcg2Of(platform);
    for (const std::string text : {"Calling EFI Application from Boot Option", "Exit Boot Services Invocation"}) {
      std::vector<uint8_t> event = scenario::Tcg2Event(7, EV_EFI_ACTION, text);
      EXPECT_EQ(tcg2->Protocol()->HashLogExtendEvent(tcg2->Protocol(), EFI_TCG2_EXTEND_FLAGS{0},
                                                     reinterpret_cast<uintptr_t>(text.data()), text.size(),
                                                     reinterpret_cast<EFI_TCG2_EVENT*>(event.data())),
                EFI_SUCCESS);
    }
    // An image measurement: UEFI_IMAGE_LOAD_EVENT (location, length, link-time address, device
    // path length, then the device path: here only its end node).
    const uint8_t image[] = {'M', 'Z', 0, 0};
    std::vector<uint8_t> load(32 + 4, 0);
    const uint64_t location = 0x7000000, length = sizeof image, pathLength = 4;
    std::memcpy(load.data(), &location, 8);
    std::memcpy(load.data() + 8, &length, 8);
    std::memcpy(load.data() + 24, &pathLength, 8);
    load[32] = 0x7F, load[33] = 0xFF, load[34] = 4, load[35] = 0;
    EXPECT_TRUE(emu::Tpm::Active()->HashLogExtend(4, 0x80000004, image, sizeof image, load.data(), load.size(),
                                                  "platform", "test"));
  });
  return board;
}

TEST(TpmEventLog, Tpm2EventlogDecodesTheExportAndReplaysPcr7ToTheTpmsValue) {
  if (!HaveTpm2Eventlog()) GTEST_SKIP() << "tpm2_eventlog (tpm2-tools) is not installed";
  emu::Platform platform(MeasuringBoard());
  platform.Boot();
  emu::Tpm* tpm = emu::TpmOf(platform);
  ASSERT_NE(tpm, nullptr);
  ASSERT_GE(tpm->Events().size(), 3u);

  const fs::path dir = fs::temp_directory_path() / ("tpm_eventlog_" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::string error;
  ASSERT_TRUE(emu::ExportBootArtifacts(platform, scenario::Report(platform), dir.string(), &error)) << error;
  const scenario::CommandRun run =
      scenario::RunCommand("tpm2_eventlog " + (dir / "tpm" / "eventlog.bin").string() + " 2>&1");
  const std::string pcrsFile = ReadText(dir / "tpm" / "pcrs.txt");
  fs::remove_all(dir);
  ASSERT_EQ(run.status, 0) << run.out;

  EXPECT_NE(run.out.find("Spec ID Event03"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("EV_EFI_ACTION"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Exit Boot Services Invocation"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("EV_EFI_BOOT_SERVICES_DRIVER"), std::string::npos) << run.out;

  const std::string sha256 = emu::DigestText(tpm->Sha256Pcr(7).data(), 32);
  const std::string sha1 = emu::DigestText(tpm->Sha1Pcr(7).data(), 20);
  EXPECT_EQ(ReplayedPcr(run.out, "sha256", 7), sha256) << run.out;
  EXPECT_EQ(ReplayedPcr(run.out, "sha1", 7), sha1) << run.out;
  EXPECT_EQ(ReplayedPcr(run.out, "sha256", 4), emu::DigestText(tpm->Sha256Pcr(4).data(), 32)) << run.out;

  // pcrs.txt holds what the log replays to, as tpm2_eventlog ends its output.
  ASSERT_NE(run.out.find("pcrs:"), std::string::npos);
  std::string tail = run.out.substr(run.out.find("pcrs:"));
  while (!tail.empty() && tail.back() == '\n') tail.pop_back();
  EXPECT_EQ(pcrsFile, tail + "\n");
}

// On every board of the repository, a verifier's replay of the exported log gives, bank by bank,
// the PCRs the export read from the TPM with TPM2_PCR_Read.
TEST(TpmEventLog, OnEveryRepositoryBoardTheReplayOfTheExportedLogIsWhatTheTpmReads) {
  if (!HaveTpm2Eventlog()) GTEST_SKIP() << "tpm2_eventlog (tpm2-tools) is not installed";
  size_t boards = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(DXE_SOURCE_DIR) / "boards")) {
    if (entry.path().extension() != ".toml") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++boards;
    emu::Board board;
    emu::BoardFileError error;
    ASSERT_TRUE(emu::LoadBoardFile(entry.path().string(), &board, &error)) << error.Text();
    emu::Platform platform(board);
    platform.Boot();
    if (emu::TpmOf(platform) == nullptr) continue;
    const fs::path dir =
        fs::temp_directory_path() / ("tpm_boards_" + std::to_string(getpid()) + "_" + entry.path().stem().string());
    fs::remove_all(dir);
    std::string exportError;
    ASSERT_TRUE(emu::ExportBootArtifacts(platform, scenario::Report(platform), dir.string(), &exportError))
        << exportError;
    const scenario::CommandRun run =
        scenario::RunCommand("tpm2_eventlog " + (dir / "tpm" / "eventlog.bin").string() + " 2>&1");
    const std::string pcrs = ReadText(dir / "tpm" / "pcrs.txt");
    fs::remove_all(dir);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_NE(run.out.find("pcrs:"), std::string::npos) << run.out;
    std::string replayed = run.out.substr(run.out.find("pcrs:"));
    while (!replayed.empty() && replayed.back() == '\n') replayed.pop_back();
    EXPECT_FALSE(pcrs.empty());
    EXPECT_EQ(pcrs, replayed + "\n");
  }
  EXPECT_GE(boards, 7u);
}

TEST(TpmEventLog, AnEmptyLogHoldsOnlyTheSpecIdEventAndDecodes) {
  if (!HaveTpm2Eventlog()) GTEST_SKIP() << "tpm2_eventlog (tpm2-tools) is not installed";
  emu::Board board = emu::DefaultBoard();
  emu::Platform platform(board);
  emu::Tpm* tpm = emu::TpmOf(platform);
  ASSERT_NE(tpm, nullptr);
  const fs::path file = fs::temp_directory_path() / ("tpm_empty_" + std::to_string(getpid()) + ".bin");
  const std::vector<uint8_t> log = tpm->EventLog();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(log.data()), log.size());
  const scenario::CommandRun run = scenario::RunCommand("tpm2_eventlog " + file.string() + " 2>&1");
  fs::remove(file);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Spec ID Event03"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("numberOfAlgorithms: 2"), std::string::npos) << run.out;
}

}  // namespace
