// The chipset boards of the simulator as a user runs them: the memory population prompt answered
// from a key script, the link controllers, and the TPM log they leave, read by tpm2_eventlog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/boards/default_board.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boot/platform.h"
#include "platform/services/tpm.h"
#include "tests/scenario/command_run.h"

namespace {

using scenario::Bootsim;
using scenario::CommandRun;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void ExpectLines(const std::string& out, std::initializer_list<const char*> lines) {
  for (const char* line : lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST(ChipsetBootsim, HelpSaysHowToDriveThePromptAndTheLinkControllers) {
  const CommandRun run = Bootsim("--help");
  EXPECT_EQ(run.status, 0);
  ExpectLines(run.out, {"--keys", "--memory-prompt", "memory-prompt-shutdown", "link-controllers",
                        "DIR/tpm/eventlog.bin", "tpm2_eventlog", "5 when a driver powered"});
  const CommandRun boards = Bootsim("--list-boards");
  // One board a line, by name, with its one-line description.
  for (const char* name : {"default ", "audit ", "memory-prompt ", "memory-prompt-shutdown ", "link-controllers "})
    EXPECT_NE(("\n" + boards.out).find(std::string("\n") + name), std::string::npos) << name << "\n" << boards.out;
}

TEST(ChipsetBootsim, ThePromptShowsItsTextTheKeysAndTheAnswer) {
  struct Row {
    std::string args;
    int status;
    const char* answer;
    const char* keys;
  } rows[] = {
      {"--board memory-prompt", 0, "memory population prompt (PCD 502 TRUE): continued",
       "keys typed: 'x' Esc 'y'; read: 'x' Esc 'y'"},
      {"--board memory-prompt-shutdown", 5, "memory population prompt (PCD 502 TRUE): powered off by BoardPlatformDxe",
       "keys typed: 'N'; read: 'N'"},
      {"--memory-prompt --keys 'a<Up>'", 4,
       "memory population prompt (PCD 502 TRUE): no answer: the boot halted waiting for a key",
       "keys typed: 'a' scan code 0x01; read: 'a' scan code 0x01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const CommandRun run = Bootsim(row.args);
    EXPECT_EQ(run.status, row.status) << run.out;
    ExpectLines(run.out, {row.answer, row.keys,
                          "console: \"Error...! Invalid DIMM Population.Slot 0 can't be populated when Slot 1 is not "
                          "populated on the same channelPress <Y> to Continue. <N> to Shutdown\""});
  }
  EXPECT_NE(Bootsim("--board memory-prompt-shutdown")
                .out.find("BOOT ENDED in all drivers connected: powered off by BoardPlatformDxe"),
            std::string::npos);
  EXPECT_EQ(Bootsim("--keys '<NoSuchKey>'").status, 2);
}

TEST(ChipsetBootsim, TheDefaultBoardShowsTheS3EntriesAndTheAperture) {
  const CommandRun run = Bootsim("");
  EXPECT_EQ(run.status, 0);
  ExpectLines(run.out, {"Write IO_WRITE (0) Uint32 port/address 0x1830 value 0x000000B7 by BoardPlatformDxe -> Success",
                        "Write IO_WRITE (0) Uint16 port/address 0x1800 value 0x0010 by BoardPlatformDxe -> Success",
                        "SetMemoryAttributes(0x4000000000, 0x10000000, WC) by BoardPlatformDxe -> Success",
                        "before: 0x4000000000 +0x10000000 UC;", "after:  0x4000000000 +0x10000000 WC;",
                        "discrete link controllers: no discrete-controller HOB",
                        "memory population prompt (PCD 502 FALSE): not shown"});
}

TEST(ChipsetBootsim, TheLinkControllerBoardMeasuresBothFactsAndTpm2EventlogReplaysPcr7) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "bootsim-link-export";
  std::filesystem::remove_all(dir);
  const CommandRun run = Bootsim("--board link-controllers --export " + dir.string());
  ASSERT_EQ(run.status, 0) << run.out;
  ExpectLines(run.out,
              {"processor variant 4", "platform controller variant 5", "2 controllers queried",
               "security level downgraded (measured)",
               "entry 0: enable 1, processor root port 1 at 0:6.0, controller 0x15EA level 0",
               "entry 1: enable 1, platform-controller root port 3 at 0:28.2, controller 0x1136 level 3",
               "write 0x019 (1 byte): 0x0 -> 0x3F", "write 0x0B0 (1 byte): 0x10 -> 0x0",
               "bus numbers 0/0 at power-on, 0/0 now (restored); link up; mailbox commands: 0x13 0x0",
               "PCR 7 EV_EFI_ACTION \"DMA Protection Disabled\" through EFI_TCG2_PROTOCOL -> Success",
               "PCR 7 EV_EFI_ACTION \"Security Level is Downgraded to 0\" through EFI_TCG2_PROTOCOL -> Success"});

  // The same boot in-process gives the TPM's PCR 7.
  emu::Board board;
  ASSERT_TRUE(emu::BoardByName("link-controllers", &board));
  emu::Platform platform(board);
  platform.Boot();
  const emu::Sha256Digest& pcr7 = emu::TpmOf(platform)->Sha256Pcr(7);
  const std::string expected = emu::DigestText(pcr7.data(), pcr7.size());
  EXPECT_NE(ReadFile(dir / "tpm" / "pcrs.txt").find("    7  : " + expected + "\n"), std::string::npos);

  if (std::system("command -v tpm2_eventlog >/dev/null 2>&1") != 0) GTEST_SKIP() << "tpm2-tools is not installed";
  const CommandRun decoded = scenario::RunCommand("tpm2_eventlog " + (dir / "tpm" / "eventlog.bin").string() + " 2>&1");
  ASSERT_EQ(decoded.status, 0) << decoded.out;
  ExpectLines(decoded.out, {"EventType: EV_NO_ACTION", "EventType: EV_EFI_ACTION", "DMA Protection Disabled",
                            "Security Level is Downgraded to 0"});
  const size_t sha256 = decoded.out.find("  sha256:\n", decoded.out.find("pcrs:"));
  ASSERT_NE(sha256, std::string::npos) << decoded.out;
  EXPECT_NE(decoded.out.find("    7  : " + expected, sha256), std::string::npos) << decoded.out;
  const nlohmann::json report = nlohmann::json::parse(ReadFile(dir / "report.json"))["boots"][0];
  // The board driver's two facts; the image measurements of the security driver come on top.
  size_t boardEvents = 0;
  for (const auto& e : report["sections"]["tpm"]["events"]) boardEvents += e["agent"] == "BoardPlatformDxe";
  EXPECT_EQ(boardEvents, 2u) << report["sections"]["tpm"].dump(2);
}

}  // namespace
