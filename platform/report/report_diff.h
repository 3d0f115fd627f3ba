// Two reports compared by meaning, not by text: what the drivers did and left, area by area. Times
// and the places things sit in emulated memory (handles, table addresses) are left out; what a
// driver wrote, installed, measured, decided or broke is compared.
//
// Areas, in the order they are printed: the board; drivers and their statuses; phases and what each
// agent did in them (runs of code, POST codes and trace messages, memory attributes, PCDs, status
// codes); variables written (name, GUID, attributes, bytes) and in the store at the end; protocols
// and configuration tables installed; image verdicts and execution records; measurements and PCRs;
// SMBIOS records field by field; PHAT records; the effective MTRR map of every processor; faults.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace emu {

struct ReportChange {
  enum class Kind { kOnlyInFirst, kOnlyInSecond, kChanged };
  std::string area;  // "drivers", "variables" ...; with several boots, "boot 2: drivers"
  Kind kind;
  std::string what;    // what it is about: "ImageSecurityDxe", "ready to boot: BoardPlatformDxe ..."
  std::string first;   // its value in the first report ("" where it is only in the second)
  std::string second;  // its value in the second report
};

// The changes from `first` to `second`: report documents (boot by boot) or reports of one boot.
// Empty when they mean the same.
std::vector<ReportChange> DiffReports(const nlohmann::json& first, const nlohmann::json& second);
// The changes as text: a heading per area, then a line per change ("- what: value" only in the
// first, "+ what: value" only in the second, "~ what: first -> second" changed).
std::string RenderReportChanges(const std::vector<ReportChange>& changes);

}  // namespace emu
