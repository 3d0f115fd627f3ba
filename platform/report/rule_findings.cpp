#include "platform/report/rule_findings.h"

#include <map>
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
    text +=
        ", " + std::to_string(expected) + (expected == 1 ? " expected finding (" : " expected findings (") + ids + ")";
  }
  return text;
}

json RulesBroken(const json& report, const Board& board) {
  std::map<std::string, std::pair<size_t, std::set<std::string>>> found;  // id -> findings, agents
  auto count = [&](const json& findings, const char* agentKey) {
    for (const auto& f : findings) {
      auto& [n, agents] = found[f.value("rule", "")];
      ++n;
      if (f.contains(agentKey)) agents.insert(f[agentKey].get<std::string>());
    }
  };
  for (const auto& p : report["phases"]) {
    count(p.value("faults", json::array()), "agent");
    count(p.value("rule_notes", json::array()), "agent");
  }
  if (report.contains("sections") && report["sections"].contains("MTRRs"))
    for (const auto& f :
         report["sections"]["MTRRs"].value("mpServices", json::object()).value("faults", json::array())) {
      auto& [n, agents] = found[f.value("rule", "")];
      ++n;
      for (const auto& c : f.value("calls", json::array())) agents.insert(c.value("agent", ""));
    }
  // The core's halt for missing architectural protocols: nobody produced them.
  if (report.contains("halt") && report["halt"].contains("missing_architectural_protocols"))
    ++found[std::string(RuleOf(RuleId::kRequiredArchProtocols).id)].first;
  json list = json::array();
  for (const Rule& r : Rules()) {
    auto it = found.find(std::string(r.id));
    if (it == found.end()) continue;
    auto reason = board.ruleReasons.find(std::string(r.id));
    list.push_back({{"rule", r.id},
                    {"class", RuleClassName(r.kind)},
                    {"expected", board.ExpectsRule(r.id)},
                    {"findings", it->second.first},
                    {"agents", it->second.second},
                    {"reason", reason == board.ruleReasons.end() ? std::string() : reason->second}});
  }
  return list;
}

std::string RulesBrokenText(const json& rulesBroken) {
  if (rulesBroken.empty()) return "Rules the drivers broke on this board: none\n\n";
  std::ostringstream out;
  out << "Rules the drivers broke on this board:\n";
  for (const auto& r : rulesBroken) {
    std::string agents;
    for (const auto& a : r["agents"]) agents += (agents.empty() ? "" : ", ") + a.get<std::string>();
    const size_t n = r["findings"].get<size_t>();
    out << "  [" << r["rule"].get<std::string>() << "] " << r["class"].get<std::string>()
        << (r["expected"].get<bool>() ? ", expected on this board" : "") << "; " << n
        << (n == 1 ? " finding" : " findings") << (agents.empty() ? "" : " by " + agents) << "\n";
    const std::string reason = r["reason"].get<std::string>();
    out << "    " << (reason.empty() ? "no reason recorded for this board" : reason) << "\n";
  }
  out << "\n";
  return out.str();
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
