// The simulator as a user runs it: its help, the default boot, the exported artifacts and its
// exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct BootsimRun {
  int status;
  std::string out;
};

BootsimRun Bootsim(const std::string& args) {
  const std::string command = std::string(DXE_BUILD_DIR) + "/bootsim " + args + " 2>/dev/null";
  BootsimRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Bootsim, HelpExplainsTheSimulatorAndItsOptions) {
  const BootsimRun run = Bootsim("--help");
  EXPECT_EQ(run.status, 0);
  for (const char* word : {"--export", "--board", "--json", "Exit status", "BoardPlatformDxe"})
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

TEST(Bootsim, DefaultBoardBootsEveryPhaseWithoutDriverFaults) {
  const BootsimRun run = Bootsim("");
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* line : {"== driver entry", "entered BoardPlatformDxe -> Success",
                           "entered ImageSecurityDxe -> Success", "entered KavrelBootDxe -> Success",
                           "== end of DXE", "== ready to boot", "== ExitBootServices", "value 0x03101019",
                           "no driver faults"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

TEST(Bootsim, ExportWritesEfivarfsVariablesPostCodesAndTheJsonReport) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "bootsim-export";
  std::filesystem::remove_all(dir);
  const BootsimRun run = Bootsim("--export " + dir.string());
  ASSERT_EQ(run.status, 0) << run.out;

  // efivarfs: the 4-byte attribute word, then the data.
  const std::string lang = ReadFile(dir / "variables" / "PlatformLang-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(lang, std::string("\x07\0\0\0en-US\0", 10));

  EXPECT_TRUE(std::filesystem::exists(dir / "post-codes.txt"));
  const nlohmann::json report = nlohmann::json::parse(ReadFile(dir / "report.json"));
  EXPECT_EQ(report["board"], "default");
  EXPECT_EQ(report["phases"].size(), 8u);
  EXPECT_EQ(report["drivers"].size(), 3u);
}

TEST(Bootsim, UsageErrorsExitWithStatusTwo) {
  EXPECT_EQ(Bootsim("--no-such-option").status, 2);
  EXPECT_EQ(Bootsim("--board no-such-board").status, 2);
  EXPECT_EQ(Bootsim("--export").status, 2);
}

TEST(Bootsim, JsonOutputIsTheReport) {
  const BootsimRun run = Bootsim("--json");
  ASSERT_EQ(run.status, 0);
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["phases"][0]["phase"], "driver entry");
}

}  // namespace
