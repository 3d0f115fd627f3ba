// How the report counts what the core's rules found: faults fail a boot, warnings and the
// findings of rules the board expects do not; the summary says how many of each there were.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace emu {

struct Board;
struct ServiceFault;

// A finding of the core that fails a boot on this board: a fault of a rule the board does not
// expect.
bool FailsBoot(const ServiceFault& finding, const Board& board);

// Entries of a list of findings (each with "rule", and "class" and "expected" where known) that
// fail a boot: faults of rules the board does not expect.
size_t CountFailingFindings(const nlohmann::json& findings);
// ", 2 warnings, 1 expected finding (exit-boot-services-notify)" or "" when there are none.
std::string RuleFindingsSummary(const nlohmann::json& report);
// Every rule the boot broke, once, in table order: {"rule", "class", "expected", "findings",
// "agents", "reason"}; the reason is the board's (Board::ruleReasons), "" when it gives none.
nlohmann::json RulesBroken(const nlohmann::json& report, const Board& board);
// The report's list of them: "Rules the drivers broke on this board: none", or one line a rule
// with its class, its findings, the drivers and the reason it stays (or how it was mended).
std::string RulesBrokenText(const nlohmann::json& rulesBroken);
// The rule table as `bootsim --rules` prints it: id, class, source and text, one rule a block.
std::string RuleTableText();

}  // namespace emu
