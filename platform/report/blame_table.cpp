#include "platform/report/blame_table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/text/markup_text.h"

namespace emu {

using nlohmann::json;

namespace {

struct Row {
  std::string agent;
  bool driver = false;
  AgentCost cost;
  uint64_t liveAllocations = 0, liveBytes = 0, variablesWritten = 0, protocolsInstalled = 0, faults = 0;
};

class Rows {
 public:
  Row& operator[](const std::string& agent) {
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.agent == agent; });
    if (it != rows_.end()) return *it;
    rows_.emplace_back();
    rows_.back().agent = agent;
    return rows_.back();
  }
  std::vector<Row>& All() { return rows_; }

 private:
  std::vector<Row> rows_;
};

// One column of the text table: its heading and how a row's value is read.
struct Column {
  const char* heading;
  const char* key;
};
constexpr Column kColumns[] = {
    {"runs", "runs"},
    {"virtual ms", "virtual_ns"},
    {"host ms", "host_ns"},
    {"guest instr", "guest_instructions"},
    {"allocs", "allocations"},
    {"live", "live_allocations"},
    {"live bytes", "live_bytes"},
    {"vars", "variables_written"},
    {"protocols", "protocols_installed"},
    {"faults", "faults"},
};

std::string Cell(const char* key, uint64_t value) {
  char b[32];
  if (std::string(key).size() > 3 && std::string(key).compare(std::string(key).size() - 3, 3, "_ns") == 0)
    std::snprintf(b, sizeof b, "%.3f", value / 1e6);
  else
    std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(value));
  return b;
}

}  // namespace

json BuildBlame(Platform& platform) {
  Rows rows;
  for (const std::string& name : platform.GetBoard().drivers) rows[name].driver = true;
  for (const AgentCost& c : platform.Costs()) rows[c.agent].cost = c;
  if (platform.HasCore()) {
    const Core& core = platform.GetCore();
    for (const Allocation& a : core.LiveAllocations()) {
      Row& r = rows[a.owner];
      ++r.liveAllocations;
      r.liveBytes += a.size;
    }
    for (const VariableWrite& w : platform.GetCore().Variables().Writes()) ++rows[w.agent].variablesWritten;
    for (const ProtocolEvent& p : core.ProtocolEvents())
      if (p.action == "install") ++rows[p.agent].protocolsInstalled;
    // The faults that fail a boot: broken rules the board does not expect, services called on an
    // application processor, hardware accesses to nothing (charged to the code that ran), leaks.
    for (const ServiceFault& f : core.Faults())
      if (!platform.GetBoard().ExpectsRule(RuleOf(f.rule).id)) ++rows[f.agent].faults;
    for (const ApServiceCall& c : core.ApServiceCalls()) ++rows[c.agent].faults;
  }
  for (Row& r : rows.All()) r.faults += r.cost.strayAccesses;
  // Guest instructions are the emulator's count of those executed in each image's own code,
  // whatever run executed them (a component calling a driver's protocol runs the driver's code).
  std::map<std::string, uint64_t> instructionsOf;
  for (const auto& [image, n] : platform.GuestInstructionsByImage()) {
    instructionsOf[image] += n;
    rows[image];
  }
  for (const Leak& l : platform.LeaksAtExitBootServices()) ++rows[l.owner].faults;

  const bool hostTime = platform.MeasuresHostTime();
  const bool instructions = platform.CountsGuestInstructions();
  // Drivers first, in the board's order; the rest in the order they first ran or appeared.
  std::stable_partition(rows.All().begin(), rows.All().end(), [](const Row& r) { return r.driver; });
  json out = json::array();
  for (const Row& r : rows.All()) {
    json j = {{"agent", r.agent}, {"driver", r.driver}, {"runs", r.cost.runs}, {"virtual_ns", r.cost.virtualNs}};
    if (hostTime) j["host_ns"] = r.cost.hostNs;
    if (instructions) j["guest_instructions"] = instructionsOf.count(r.agent) ? instructionsOf[r.agent] : 0;
    j["allocations"] = r.cost.allocations;
    j["live_allocations"] = r.liveAllocations;
    j["live_bytes"] = r.liveBytes;
    j["variables_written"] = r.variablesWritten;
    j["protocols_installed"] = r.protocolsInstalled;
    j["faults"] = r.faults;
    out.push_back(j);
  }
  return {{"host_time", hostTime}, {"guest_instructions", instructions}, {"rows", out}};
}

namespace {

// The table's cells as text: the heading, a line per row, the totals; only the columns some row has.
struct Cells {
  std::vector<std::string> heading;
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> total;
  std::vector<bool> driver;  // by line
};

Cells TableCells(const json& blame) {
  std::vector<const Column*> columns;
  const json rows = blame.is_object() ? blame.value("rows", json::array()) : json::array();
  for (const Column& c : kColumns)
    if (std::any_of(rows.begin(), rows.end(), [&](const json& r) { return r.contains(c.key); })) columns.push_back(&c);
  Cells cells;
  std::vector<uint64_t> totals(columns.size(), 0);
  for (const json& r : rows) {
    const bool driver = r.value("driver", false);
    std::vector<std::string> line = {r.value("agent", "") + (driver ? " (driver)" : "")};
    for (size_t i = 0; i < columns.size(); ++i) {
      const uint64_t v = r.value(columns[i]->key, uint64_t{0});
      totals[i] += v;
      line.push_back(Cell(columns[i]->key, v));
    }
    cells.lines.push_back(line);
    cells.driver.push_back(driver);
  }
  cells.total = {"total"};
  for (size_t i = 0; i < columns.size(); ++i) cells.total.push_back(Cell(columns[i]->key, totals[i]));
  cells.heading = {"agent"};
  for (const Column* c : columns) cells.heading.push_back(c->heading);
  return cells;
}

}  // namespace

std::string RenderBlameTable(const json& blame) {
  const Cells cells = TableCells(blame);
  const std::vector<std::string>& heading = cells.heading;
  const std::vector<std::vector<std::string>>& lines = cells.lines;
  const std::vector<std::string>& total = cells.total;
  std::vector<size_t> width(heading.size(), 0);
  for (const auto* set : {&heading, &total})
    for (size_t i = 0; i < set->size(); ++i) width[i] = std::max(width[i], (*set)[i].size());
  for (const auto& line : lines)
    for (size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  std::string text;
  auto put = [&](const std::vector<std::string>& line) {
    std::string l;
    for (size_t i = 0; i < line.size(); ++i) {
      const std::string pad(width[i] - line[i].size(), ' ');
      l += i == 0 ? line[i] + pad : "  " + pad + line[i];  // names left, numbers right
    }
    text += l + "\n";
  };
  text +=
      "== cost by driver and component (time, instructions and allocations of the code each ran; "
      "runs nested in it are charged to their own agent)\n";
  put(heading);
  for (const auto& line : lines) put(line);
  put(total);
  return text;
}

std::string RenderBlameTableHtml(const json& blame) {
  const Cells cells = TableCells(blame);
  std::string html = "<table class=\"blame\"><thead><tr>";
  for (const std::string& h : cells.heading) html += "<th>" + MarkupText(h) + "</th>";
  html += "</tr></thead><tbody>";
  auto row = [&](const std::vector<std::string>& line, const char* cls) {
    html += std::string("<tr") + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">";
    for (size_t i = 0; i < line.size(); ++i)
      html += (i == 0 ? "<th>" : "<td class=\"number\">") + MarkupText(line[i]) + (i == 0 ? "</th>" : "</td>");
    html += "</tr>";
  };
  for (size_t i = 0; i < cells.lines.size(); ++i) row(cells.lines[i], cells.driver[i] ? "driver" : nullptr);
  row(cells.total, "total");
  return html + "</tbody></table>";
}

}  // namespace emu
