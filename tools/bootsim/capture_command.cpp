#include "tools/bootsim/capture_command.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/boards/board_capture.h"
#include "tools/bootsim/usage_error.h"

namespace bootsim {

namespace {

constexpr int kExitUsage = 2;

const char kCaptureUsage[] =
    "Usage: bootsim capture DIR [--root ROOT]\n"
    "\n"
    "Takes the board from the running Linux machine: its SMBIOS structures (the earlier firmware's\n"
    "records), ACPI tables, memory map (the top of upper usable DRAM), EFI variables (\"SecureBoot\",\n"
    "\"PK\", \"KEK\", \"db\", \"dbx\", boot options, \"Setup\"), TPM event log, processors and MTRRs\n"
    "(/proc/cpuinfo, /proc/mtrr, the MSRs through /dev/cpu/0/msr) and PCI functions with their\n"
    "configuration space, into DIR/board.toml (a board file on the default board) and its files\n"
    "beside it. A source that is missing, unreadable or malformed is named in the summary\n"
    "(printed, and at the top of board.toml) and left to the default board; only the sources the\n"
    "kernel keeps for root (the SMBIOS table, the event log, the MSRs) need root. Boot the result\n"
    "with bootsim --board DIR/board.toml: the report compares what the drivers made with what\n"
    "the machine's firmware left.\n"
    "\n"
    "Options:\n"
    "  --root ROOT  read the tree under ROOT instead of / (ROOT/sys, ROOT/proc, ROOT/dev)\n"
    "  -h, --help   this text\n";

int Usage(const std::string& what) {
  std::cerr << "bootsim: capture: " << what << " (see bootsim capture --help)\n";
  return kExitUsage;
}

}  // namespace

int RunCapture(int argc, char** argv) {
  std::string root = "/";
  std::vector<std::string> directories;
  bool help = false;
  CLI::App app{"bootsim capture"};
  app.set_help_flag();
  app.add_flag("-h,--help", help);
  app.add_option("--root", root)
      ->check(CLI::Validator([](std::string& v) { return v.empty() ? std::string("needs a non-empty value") : ""; }, "",
                             "non-empty"));
  app.add_option("directory", directories);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (help) {
      std::cout << kCaptureUsage;
      return 0;
    }
    return Usage(PlainUsageError(e.what()));
  }
  if (help) {
    std::cout << kCaptureUsage;
    return 0;
  }
  if (directories.empty()) return Usage("needs the directory to write the board into");
  if (directories.size() > 1) return Usage("takes one directory, not " + std::to_string(directories.size()));
  const std::string& directory = directories.front();
  if (directory.empty()) return Usage("needs a non-empty directory");
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return Usage("--root: \"" + root + "\" is no directory");
  if (std::filesystem::exists(directory, ec) && !std::filesystem::is_directory(directory, ec))
    return Usage("\"" + directory + "\" is no directory");
  std::filesystem::create_directories(directory, ec);
  if (!std::filesystem::is_directory(directory, ec) || access(directory.c_str(), W_OK | X_OK) != 0)
    return Usage("\"" + directory + "\" cannot be written");
  std::vector<emu::CaptureSource> summary;
  std::string error;
  if (!emu::CaptureBoard(root, directory, &summary, &error)) return Usage(error);
  std::cout << emu::CaptureSummaryText(summary) << "board written to " << directory << "/board.toml\n";
  return 0;
}

}  // namespace bootsim
