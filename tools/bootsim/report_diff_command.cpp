#include "tools/bootsim/report_diff_command.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "platform/boot/platform.h"
#include "platform/report/boot_report.h"
#include "platform/report/report_diff.h"
#include "platform/report/report_document.h"
#include "tools/bootsim/board_choice.h"
#include "tools/bootsim/usage_error.h"

namespace bootsim {
namespace {

constexpr int kExitSame = 0, kExitDiffers = 1, kExitUsage = 2;

constexpr const char* kDiffUsage =
    "Usage: bootsim diff [OPTIONS] A B\n"
    "\n"
    "Compares two boot reports by meaning and prints what differs in each area: drivers and\n"
    "their statuses, phases and what each agent did in them, variables written and in the store,\n"
    "protocols and tables installed, image verdicts and execution records, measurements and PCRs,\n"
    "SMBIOS records, PHAT records, the MTRR map of every processor, faults. Times and where things\n"
    "sit in emulated memory are not compared.\n"
    "\n"
    "A and B are each a report file (an export's report.json, or what --json printed) or a board\n"
    "(a name of --list-boards or a board file), booted on the spot.\n"
    "\n"
    "Options (for the boards booted on the spot):\n"
    "  --boots N        boot each board N times, comparing boot by boot (default 1)\n"
    "  --images [DIR]   boot the shipped images of DIR (default: the firmware build's)\n"
    "  --modules DIR    the driver modules' directory\n"
    "  --json           print the changes as JSON: a list of {area, kind, what, first, second}\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 when the reports mean the same, 1 when anything differs, 2 for a usage error\n"
    "or a file that holds no report.\n";

struct Side {
  std::string label;
  nlohmann::json report;
};

int Usage(const std::string& what) {
  std::cerr << "bootsim diff: " << what << " (see bootsim diff --help)\n";
  return kExitUsage;
}

// A report file as it is, or the board booted `boots` times.
bool Load(const std::string& operand, int boots, bool images, const std::string& directory, Side* side,
          std::string* error) {
  std::error_code ec;
  const bool toml = operand.size() > 5 && operand.compare(operand.size() - 5, 5, ".toml") == 0;
  if (!toml && std::filesystem::is_regular_file(operand, ec)) {
    std::ifstream in(operand, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    side->report = nlohmann::json::parse(text, nullptr, false);
    if (side->report.is_discarded() || emu::BootsOf(side->report).empty()) {
      *error = "\"" + operand + "\" holds no boot report";
      return false;
    }
    side->label = operand;
    return true;
  }
  emu::Board board;
  BoardChoiceError choice;
  if (!ChooseBoard(operand, &board, &choice)) {
    *error = choice.usage ? "\"" + operand + "\" is neither a report file nor a board" : choice.message;
    return false;
  }
  auto platform = images ? std::make_unique<emu::Platform>(board, emu::DriverKind::kImages, directory)
                         : std::make_unique<emu::Platform>(board, directory);
  std::vector<nlohmann::json> reports;
  for (int boot = 1; boot <= boots; ++boot) {
    if (boot > 1) platform->Reboot();
    platform->Boot();
    reports.push_back(emu::BuildBootReport(*platform));
    if (platform->Halted() || platform->ResetByDriver()) break;
  }
  side->report = emu::ReportDocument(std::move(reports));
  side->label = "board " + operand + (images ? " (images)" : "");
  return true;
}

const char* KindName(emu::ReportChange::Kind kind) {
  switch (kind) {
    case emu::ReportChange::Kind::kOnlyInFirst: return "only in the first";
    case emu::ReportChange::Kind::kOnlyInSecond: return "only in the second";
    case emu::ReportChange::Kind::kChanged: return "changed";
  }
  return "";
}

}  // namespace

int RunReportDiff(int argc, char** argv) {
  CLI::App app{"bootsim diff"};
  app.set_help_flag();
  bool help = false, json = false;
  int boots = 1;
  std::string imageDir, moduleDir;
  std::vector<std::string> operands;
  app.add_flag("-h,--help", help);
  app.add_flag("--json", json);
  app.add_option("--boots", boots)->check(CLI::Range(1, 1000));
  auto* imagesOption = app.add_option("--images", imageDir)->expected(0, 1);
  app.add_option("--modules", moduleDir);
  app.add_option("reports", operands);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (help) {
      std::cout << kDiffUsage;
      return kExitSame;
    }
    return Usage(PlainUsageError(e.what()));
  }
  if (help) {
    std::cout << kDiffUsage;
    return kExitSame;
  }
  if (operands.size() != 2) return Usage("needs two reports or boards, A and B");
  const bool images = imagesOption->count() > 0;
  if (images && !moduleDir.empty()) return Usage("--images and --modules exclude each other");
  Side sides[2];
  for (int i = 0; i < 2; ++i) {
    std::string error;
    if (!Load(operands[i], boots, images, images ? imageDir : moduleDir, &sides[i], &error)) return Usage(error);
  }
  const std::vector<emu::ReportChange> changes = emu::DiffReports(sides[0].report, sides[1].report);
  if (json) {
    nlohmann::json out = nlohmann::json::array();
    for (const emu::ReportChange& c : changes)
      out.push_back(
          {{"area", c.area}, {"kind", KindName(c.kind)}, {"what", c.what}, {"first", c.first}, {"second", c.second}});
    std::cout << out.dump(2) << "\n";
  } else {
    std::cout << "--- " << sides[0].label << "\n+++ " << sides[1].label << "\n";
    std::cout << (changes.empty() ? std::string("no difference\n") : "\n" + emu::RenderReportChanges(changes));
  }
  return changes.empty() ? kExitSame : kExitDiffers;
}

}  // namespace bootsim
