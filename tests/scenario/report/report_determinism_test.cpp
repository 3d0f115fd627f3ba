// Two runs of the same board in the same mode give the same bytes: the JSON report, the text, the
// page, the chart and every exported file. A CI compares reports across runs, and a user diffs
// them; an address of the host's layout (a module's load address, the host stack) or a wall-clock
// value in them would make every comparison differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/scenario/command_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Bootsim;
using scenario::CommandRun;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every regular file under `root`, relative, sorted.
std::vector<std::string> Files(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

struct Outputs {
  CommandRun json, text;
  fs::path dir;
};

// One run of everything bootsim writes for `args`, into a directory of its own.
Outputs RunOnce(const std::string& args, const std::string& name) {
  Outputs run;
  run.dir = fs::path(testing::TempDir()) / ("determinism-" + name);
  fs::remove_all(run.dir);
  fs::create_directories(run.dir);
  run.json = Bootsim(args + " --json");
  run.text = Bootsim(args + " --html " + (run.dir / "page.html").string() + " --plot " +
                     (run.dir / "chart.svg").string() + " --export " + (run.dir / "export").string());
  return run;
}

TEST(ReportDeterminism, TwoRunsOfABoardGiveTheSameBytes) {
  // The default board runs the MP services call whose procedure and argument once were host
  // addresses; the two-socket board has two packages and a TCG 1.2 front-end; three boots carry
  // the variables and the health records from boot to boot.
  for (const std::string args : {"", "--board two-socket-workstation", "--boots 3"}) {
    SCOPED_TRACE(args);
    const Outputs first = RunOnce(args, "first"), second = RunOnce(args, "second");
    ASSERT_EQ(first.json.status, 0);
    ASSERT_EQ(first.text.status, 0);
    EXPECT_EQ(first.json.out, second.json.out);
    EXPECT_EQ(first.text.out, second.text.out);
    const std::vector<std::string> files = Files(first.dir);
    EXPECT_EQ(files, Files(second.dir));
    EXPECT_GT(files.size(), 10u);
    for (const std::string& file : files)
      EXPECT_TRUE(ReadFile(first.dir / file) == ReadFile(second.dir / file)) << file << " differs";
  }
}

}  // namespace
