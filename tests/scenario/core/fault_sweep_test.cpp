// The fault campaigns of bootsim as a user runs them, on every board file of boards/: every
// allocation, and every SetVariable with each status a store gives when it cannot write, failed in
// turn in a boot of its own. Every run must end clean, and the table must name the driver
// function that met the failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/boards/default_board.h"
#include "platform/boards/board_file.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boot/platform.h"
#include "platform/core/architectural_protocols.h"
#include "platform/core/core.h"
#include "tools/bootsim/fault_sweep.h"
#include "tests/scenario/command_run.h"

namespace {

struct Campaign {
  std::string board;  // path of the board file
  std::string sweep;
};

// A TPM 1.2 of libtpms takes about 150 ms to start at every power-on (it makes its keys anew),
// so an allocation sweep of such a board (several hundred runs) takes minutes: its drivers'
// allocations are those of the other boards, swept there; its variable writes are swept here.
bool HasTpm12(const std::string& path) {
  emu::Board board;
  emu::BoardFileError error;
  if (!emu::LoadBoardFile(path, &board, &error)) return false;
  const emu::TpmBoardConfig* tpm = emu::TpmConfig(board);
  return tpm != nullptr && tpm->tpm.family == emu::TpmFamily::k12;
}

std::vector<Campaign> Campaigns() {
  std::vector<Campaign> out;
  for (const auto& entry : emu::ListBoardFiles(emu::BoardFileDirectory())) {
    if (!HasTpm12(entry.path)) out.push_back({entry.path, "allocations"});
    out.push_back({entry.path, "variable-writes"});
  }
  return out;
}

class FaultSweep : public ::testing::TestWithParam<Campaign> {};

TEST_P(FaultSweep, EveryRunOfTheBoardEndsCleanAndNamesItsCallSite) {
  const Campaign& c = GetParam();
  const scenario::CommandRun run = scenario::Bootsim("--board " + c.board + " --fault-sweep " + c.sweep + " --json");
  ASSERT_EQ(run.status, 0) << run.out;
  const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.out;
  ASSERT_EQ(result["campaigns"].size(), c.sweep == "allocations" ? 1u : 2u);
  for (const auto& campaign : result["campaigns"]) {
    EXPECT_GT(campaign["points"].get<uint64_t>(), c.sweep == "allocations" ? 100u : 5u);
    ASSERT_EQ(campaign["runs"].size(), campaign["points"].get<uint64_t>());
    size_t named = 0;
    for (const auto& r : campaign["runs"]) {
      const std::string outcome = r["outcome"];
      // A run whose failure stops the security driver's start ends at the core's halt.
      EXPECT_TRUE(outcome == "clean" || outcome == "reset" || outcome == "halted (fail-closed)") << r.dump();
      EXPECT_TRUE(r["reached"].get<bool>()) << r.dump();
      const std::string agent = r.value("agent", "");
      if (agent != "BoardPlatformDxe" && agent != "ImageSecurityDxe" && agent != "KavrelBootDxe") continue;
      // The site is the driver's own: "Driver: Function < Caller" (the images' functions named
      // from their linker maps).
      const std::string site = r.value("site", "");
      EXPECT_EQ(site.rfind(agent + ": ", 0), 0u) << r.dump();
      EXPECT_EQ(site.find("+0x"), std::string::npos) << r.dump();
      ++named;
    }
    EXPECT_GT(named, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(, FaultSweep, ::testing::ValuesIn(Campaigns()), [](const auto& info) {
  std::string name = info.param.board.substr(info.param.board.rfind('/') + 1) + "_" + info.param.sweep;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST(FaultSweepCommand, TheTableShowsTheRunsAndAnUnknownSweepIsAUsageError) {
  const scenario::CommandRun run = scenario::Bootsim("--fault-sweep variable-writes");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("every SetVariable failing with EFI_OUT_OF_RESOURCES"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("every SetVariable failing with EFI_DEVICE_ERROR"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("KavrelBootDxe "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Outcomes: "), std::string::npos) << run.out;
  // The same campaign on the shipped images, their call sites named from the images' linker maps.
  const scenario::CommandRun images = scenario::Bootsim("--fault-sweep variable-writes --images");
  EXPECT_EQ(images.status, 0) << images.out;
  EXPECT_NE(images.out.find("KavrelBootDxe: WriteLoadOptionVariable < StoreNewLoadOption"), std::string::npos)
      << images.out;
  EXPECT_EQ(scenario::Bootsim("--fault-sweep nothing").status, 2);
  EXPECT_EQ(scenario::Bootsim("--fault-sweep allocations --boots 2").status, 2);
  EXPECT_EQ(scenario::Bootsim("--fault-sweep allocations --images --modules /tmp").status, 2);
}

}  // namespace

namespace {

// A board whose boot crashes the first time a BoardPlatformDxe allocation failed, and hangs the
// first time a KavrelBootDxe one did (each once per campaign: a marker file says it happened).
// The campaign must report both, each with the driver that saw the failure, end the other runs
// as before, and fail.
class FaultSweepOutcomes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("fault-sweep-outcomes-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

bool FirstTime(const std::filesystem::path& marker) {
  const int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST_F(FaultSweepOutcomes, ACrashAndAHangAreReportedWithTheirDriverAndFailTheCampaign) {
  // What is tested is the campaign's runner, the same for both kinds of driver; the images' own
  // campaigns are the board sweeps above.
  if (const char* kind = std::getenv("DXE_DRIVER_KIND"); kind != nullptr && std::string(kind) == "images")
    GTEST_SKIP() << "the runner is tested with the driver modules";
  emu::Board board = emu::DefaultBoard();
  const std::filesystem::path crashed = dir_ / "crashed", hung = dir_ / "hung";
  board.steps[emu::Phase::ReadyToBoot].push_back([crashed, hung](emu::Platform& p) {
    const auto& failed = p.GetCore().FailedAllocations();
    if (failed.empty()) return;
    if (failed.front().agent == "BoardPlatformDxe" && FirstTime(crashed)) raise(SIGSEGV);
    if (failed.front().agent == "KavrelBootDxe" && FirstTime(hung))
      for (volatile bool spin = true; spin;) {
      }
  });
  testing::internal::CaptureStdout();
  const int status = bootsim::RunFaultSweep("allocations", board, {}, true, 1);
  const nlohmann::json result = nlohmann::json::parse(testing::internal::GetCapturedStdout(), nullptr, false);
  EXPECT_EQ(status, 1);
  ASSERT_TRUE(result.is_object());
  std::map<std::string, std::vector<nlohmann::json>> byOutcome;
  for (const auto& r : result["campaigns"][0]["runs"]) byOutcome[r["outcome"]].push_back(r);
  ASSERT_EQ(byOutcome["crash"].size(), 1u) << result.dump(1);
  EXPECT_EQ(byOutcome["crash"][0]["agent"], "BoardPlatformDxe");
  EXPECT_EQ(byOutcome["crash"][0]["detail"], strsignal(SIGSEGV));
  ASSERT_EQ(byOutcome["hang"].size(), 1u) << result.dump(1);
  EXPECT_EQ(byOutcome["hang"][0]["agent"], "KavrelBootDxe");
  EXPECT_EQ(byOutcome["hang"][0]["detail"], "no end after 1 s");
  EXPECT_EQ(byOutcome["crash"].size() + byOutcome["hang"].size() + byOutcome["clean"].size() +
                byOutcome["reset"].size() + byOutcome["halted (fail-closed)"].size(),
            result["campaigns"][0]["runs"].size());
  // As the table says it.
  std::filesystem::remove(crashed);
  std::filesystem::remove(hung);
  testing::internal::CaptureStdout();
  EXPECT_EQ(bootsim::RunFaultSweep("allocations", board, {}, false, 1), 1);
  const std::string table = testing::internal::GetCapturedStdout();
  EXPECT_NE(table.find("crash: " + std::string(strsignal(SIGSEGV))), std::string::npos) << table;
  EXPECT_NE(table.find("hang: no end after 1 s"), std::string::npos) << table;
  EXPECT_NE(table.find("1 crash, 1 halted (fail-closed), 1 hang; FAILING"), std::string::npos) << table;
}

TEST(FaultSweepCommand, TheRunTimeoutIsCheckedAndOnlyGoesWithASweep) {
  EXPECT_EQ(scenario::Bootsim("--fault-sweep allocations --run-timeout 0").status, 2);
  EXPECT_EQ(scenario::Bootsim("--run-timeout 5").status, 2);
}

}  // namespace

namespace {

// The allocation campaign of the default board in both modes: the one failure that stops
// ImageSecurityDxe's start ends at the core's halt, which fails closed; no run admits an image or
// a connection the clean boot refuses.
class FaultSweepVerdicts : public ::testing::TestWithParam<const char*> {};

TEST_P(FaultSweepVerdicts, TheSecurityDriversFailedStartHaltsFailClosedAndNoRunFailsOpen) {
  const std::string mode = GetParam();
  const scenario::CommandRun run = scenario::Bootsim("--fault-sweep allocations --json" + mode);
  EXPECT_EQ(run.status, 0) << run.out;
  const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.out;
  std::vector<nlohmann::json> halted;
  for (const auto& r : result["campaigns"][0]["runs"]) {
    EXPECT_NE(r["outcome"], "fail-open") << r.dump();
    EXPECT_FALSE(r.contains("verdicts")) << "the verdicts stay in the campaign";
    if (r["outcome"] == "halted (fail-closed)") halted.push_back(r);
  }
  ASSERT_EQ(halted.size(), 1u) << result.dump(1);
  EXPECT_EQ(halted[0]["agent"], "ImageSecurityDxe");
  EXPECT_EQ(halted[0]["detail"], "the DXE core stops without EFI_SECURITY_ARCH_PROTOCOL, EFI_SECURITY2_ARCH_PROTOCOL");
  if (!mode.empty()) return;
  const scenario::CommandRun table = scenario::Bootsim("--fault-sweep allocations");
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("1 halted (fail-closed)"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("FAILING"), std::string::npos) << table.out;
}

INSTANTIATE_TEST_SUITE_P(, FaultSweepVerdicts, ::testing::Values("", " --images"),
                         [](const auto& info) { return std::string(info.param).empty() ? "Modules" : "Images"; });

// A planted fail-open: the board takes the security protocol away at the end of DXE whenever a
// KavrelBootDxe allocation failed before it, so the boot manager admits every image and
// connection. Those runs must be "fail-open", naming what was admitted, and fail the campaign;
// the others end as before.
TEST(FaultSweepFailOpen, ARunThatAdmitsWhatTheCleanBootRefusesFailsOpen) {
  if (const char* kind = std::getenv("DXE_DRIVER_KIND"); kind != nullptr && std::string(kind) == "images")
    GTEST_SKIP() << "the runner is tested with the driver modules";
  emu::Board board = emu::DefaultBoard();
  board.steps[emu::Phase::EndOfDxe].push_back([](emu::Platform& p) {
    const auto& failed = p.GetCore().FailedAllocations();
    if (failed.empty() || failed.front().agent != "KavrelBootDxe") return;
    EFI_BOOT_SERVICES* bs = p.GetCore().BootServices();
    EFI_GUID guid = emu::FindArchitecturalProtocol("EFI_SECURITY2_ARCH_PROTOCOL")->guid;
    EFI_HANDLE handle = nullptr;
    UINTN size = sizeof handle;
    void* interface = nullptr;
    if (EFI_ERROR(bs->LocateHandle(ByProtocol, &guid, nullptr, &size, &handle)) ||
        EFI_ERROR(bs->HandleProtocol(handle, &guid, &interface)))
      return;
    bs->UninstallProtocolInterface(handle, &guid, interface);
  });
  testing::internal::CaptureStdout();
  const int status = bootsim::RunFaultSweep("allocations", board, {}, true, 30);
  const nlohmann::json result = nlohmann::json::parse(testing::internal::GetCapturedStdout(), nullptr, false);
  EXPECT_EQ(status, 1);
  ASSERT_TRUE(result.is_object());
  size_t open = 0;
  for (const auto& r : result["campaigns"][0]["runs"]) {
    if (r["outcome"] != "fail-open") {
      EXPECT_TRUE(r["outcome"] == "clean" || r["outcome"] == "halted (fail-closed)") << r.dump();
      continue;
    }
    ++open;
    EXPECT_EQ(r["agent"], "KavrelBootDxe") << r.dump();
    const std::string detail = r["detail"];
    EXPECT_EQ(detail.rfind("admitted the ", 0), 0u) << detail;
    EXPECT_NE(detail.find("(no security protocol installed), which the clean boot refuses ("), std::string::npos)
        << detail;
  }
  // The entry's allocations fail before the end of DXE; the later ones after the plant's moment.
  EXPECT_GT(open, 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(bootsim::RunFaultSweep("allocations", board, {}, false, 30), 1);
  const std::string table = testing::internal::GetCapturedStdout();
  EXPECT_NE(table.find(std::to_string(open) + " fail-open"), std::string::npos) << table;
  EXPECT_NE(table.find("; FAILING"), std::string::npos) << table;
}

}  // namespace

namespace {

// Runs at once in children of their own give the table of one job, row for row in the order of k.
TEST(FaultSweepCommand, JobsAtOnceGiveTheTableOfOneJob) {
  for (const char* sweep : {"variable-writes", "allocations"}) {
    SCOPED_TRACE(sweep);
    const scenario::CommandRun one = scenario::Bootsim(std::string("--fault-sweep ") + sweep);
    ASSERT_EQ(one.status, 0) << one.out;
    for (const char* jobs : {"4", "64"}) {
      const scenario::CommandRun many = scenario::Bootsim(std::string("--fault-sweep ") + sweep + " --jobs " + jobs);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.out, one.out) << "--jobs " << jobs;
    }
  }
  EXPECT_NE(scenario::Bootsim("--help").out.find("--jobs N"), std::string::npos);
  EXPECT_EQ(scenario::Bootsim("--jobs 4").status, 2);  // only with a sweep
  EXPECT_EQ(scenario::Bootsim("--fault-sweep allocations --jobs 0").status, 2);
}

}  // namespace
