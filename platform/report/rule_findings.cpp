#include "platform/report/rule_findings.h"

#include <set>
#include <sstream>

#include "platform/boot/board.h"
#include "platform/core/core.h"
#include "platform/core/rules.h"

namespace emu {

using nlohmann::json;

namespace {

bool Warning(const json& finding) { return finding.value("class", "fault") == "warning"; }
bool Expected(const json& finding) { return finding.value("expected", false); }

}  // namespace

bool FailsBoot(const ServiceFault& finding, const Board& board) {
  const Rule& rule = RuleOf(finding.rule);
  return rule.kind == RuleClass::kFault && !board.ExpectsRule(rule.id);
}

size_t CountFailingFindings(const json& findings) {
  size_t n = 0;
  for (const auto& f : findings)
    if (!Warning(f) && !Expected(f)) ++n;
  return n;
}

std::string RuleFindingsSummary(const json& report) {
  size_t warnings = 0, expected = 0;
  std::set<std::string> expectedRules;
  auto count = [&](const json& findings) {
    for (const auto& f : findings) {
      if (Expected(f)) {
        ++expected;
        expectedRules.insert(f.value("rule", ""));
      } else if (Warning(f)) {
        ++warnings;
      }
    }
  };
  for (const auto& p : report["phases"]) count(p.value("rule_notes", json::array()));
  if (report.contains("sections") && report["sections"].contains("MTRRs"))
    count(report["sections"]["MTRRs"].value("mpServices", json::object()).value("faults", json::array()));
  std::string text;
  if (warnings != 0) text += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  if (expected != 0) {
    std::string ids;
    for (const std::string& id : expectedRules) ids += (ids.empty() ? "" : ", ") + id;
    text += ", " + std::to_string(expected) + (expected == 1 ? " expected finding (" : " expected findings (") + ids +
            ")";
  }
  return text;
}

std::string RuleTableText() {
  std::ostringstream out;
  size_t width = 0;
  for (const Rule& r : Rules()) width = std::max(width, r.id.size());
  for (const Rule& r : Rules()) {
    out << r.id << std::string(width + 2 - r.id.size(), ' ') << RuleClassName(r.kind) << "  " << r.source << "\n"
        << std::string(width + 2, ' ') << r.text << "\n";
  }
  return out.str();
}

}  // namespace emu
