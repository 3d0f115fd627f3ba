// Every report a scenario test makes is kept for the schema test (ctest -R report_schema), which
// validates each against platform/report/report.schema.json once the tests are done: a change of
// the report's shape that the schema does not describe fails the suite, whichever test made the
// report. Reports are kept only while the directory is there (the ctest fixture makes it), one
// file per distinct report, named for its contents, so that a test run outside ctest leaves
// nothing and equal reports of many tests are one file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/boot/platform.h"
#include "platform/report/boot_report.h"

namespace scenario {

inline std::filesystem::path ReportSampleDirectory() { return std::filesystem::path(DXE_BUILD_DIR) / "report-samples"; }

// Keeps `report` (the report of one boot, or the document bootsim prints) for the schema test.
inline void KeepReport(const nlohmann::json& report) {
  const std::filesystem::path dir = ReportSampleDirectory();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return;
  // A test may hand a report text that is no UTF-8 on purpose: kept with the bytes replaced.
  const std::string text = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  char name[32];
  std::snprintf(name, sizeof name, "%016zx.json", std::hash<std::string>{}(text));
  const std::filesystem::path path = dir / name;
  if (std::filesystem::exists(path, ec)) return;
  // Written aside and renamed: another test process may keep the same report at the same time.
  const std::filesystem::path aside = dir / (std::string(name) + "." + std::to_string(getpid()));
  if (FILE* f = std::fopen(aside.c_str(), "wb")) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && written) std::filesystem::rename(aside, path, ec);
    std::filesystem::remove(aside, ec);
  }
}

// The report of the boot the platform has run so far, kept for the schema test.
inline nlohmann::json Report(emu::Platform& platform) {
  nlohmann::json report = emu::BuildBootReport(platform);
  KeepReport(report);
  return report;
}

}  // namespace scenario
