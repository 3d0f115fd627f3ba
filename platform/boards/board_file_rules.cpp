// [rules] of a board file: the rules of the core (platform/core/rules.h) the board expects to see
// broken. Each id must name a rule; a base board's expectations are kept and added to.
#include "platform/boards/board_file_reader.h"
#include "platform/core/rules.h"

namespace emu::board_file {

namespace {
constexpr const char* kRulesKeys[] = {"expect"};
}  // namespace

void ReadRules(const Table& root, Board& b) {
  auto t = root.Sub("rules", kRulesKeys);
  if (!t) return;
  const toml::array* expect = t->Array("expect");
  if (expect == nullptr) return;
  for (const toml::node& n : *expect) {
    if (!n.is_string()) t->source().Fail(&n, t->Key("expect"), "every element must be a rule id (a string)");
    const std::string id = n.as_string()->get();
    if (FindRule(id) == nullptr) {
      std::string ids;
      for (const Rule& r : Rules()) ids += std::string(ids.empty() ? "" : ", ") + std::string(r.id);
      t->source().Fail(&n, t->Key("expect"), "no rule \"" + id + "\" (bootsim --rules lists them: " + ids + ")");
    }
    if (!b.ExpectsRule(id)) b.expectedRules.push_back(id);
  }
}

void PrintRules(Printer& printer, Board& b) {
  Section s(printer, "[rules]", "rules", kRulesKeys,
            "Rules of the core this board is known to break (bootsim --rules): still reported, marked expected.");
  std::vector<std::string> ids;
  for (const std::string& id : b.expectedRules) {
    if (const Rule* rule = FindRule(id))
      printer.Comment(id + ": " + std::string(rule->text) + " (" + std::string(rule->source) + ")");
    ids.push_back(Quote(id));
  }
  s.Set("expect", List(ids));
}

}  // namespace emu::board_file
