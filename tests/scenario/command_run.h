// Runs a command line as a user does (through the shell) and keeps its standard output and exit
// status; Bootsim runs the simulator of this build.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/scenario/report_samples.h"

namespace scenario {

struct CommandRun {
  int status;       // the exit status, -1 when it did not exit normally
  std::string out;  // standard output
};

inline CommandRun RunCommand(const std::string& command) {
  CommandRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// bootsim with the arguments; its standard error is dropped. A JSON report it prints is kept for
// the schema test.
inline CommandRun Bootsim(const std::string& args) {
  CommandRun run = RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim " + args + " 2>/dev/null");
  // The reports, not the fault sweep's table or a comparison's list of changes.
  const bool report = args.find("--json") != std::string::npos && args.find("--fault-sweep") == std::string::npos &&
                      args.rfind("diff", 0) != 0;
  if (report) {
    const nlohmann::json printed = nlohmann::json::parse(run.out, nullptr, false);
    if (!printed.is_discarded()) KeepReport(printed);
  }
  return run;
}

}  // namespace scenario
