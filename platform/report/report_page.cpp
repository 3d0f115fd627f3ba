#include "platform/report/report_page.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/report/blame_table.h"
#include "platform/report/boot_chart.h"
#include "platform/report/boot_report.h"
#include "platform/report/report_diff.h"
#include "platform/report/report_document.h"
#include "platform/text/markup_text.h"
#include "platform/report/memory_picture.h"
#include "platform/text/text_format.h"

namespace emu {

namespace {

using nlohmann::json;

// Long arrays inside a table fold away behind their count.
constexpr size_t kFoldRows = 12;

const char kStyle[] = R"(
body { font-family: sans-serif; font-size: 14px; color: #1c2430; margin: 16px 24px; line-height: 1.35; }
h1 { font-size: 22px; margin: 0 0 4px 0; }
h2 { font-size: 18px; display: inline; margin: 0; }
h3 { font-size: 15px; margin: 14px 0 6px 0; }
summary h3 { display: inline; }
p.lead { margin: 0 0 6px 0; color: #455a64; }
p.summary { font-weight: bold; margin: 6px 0; }
p.summary.faulty, .fault, .fault td { color: #b71c1c; }
ul.warnings { margin: 0 0 6px 0; padding-left: 20px; color: #8d4e00; }
nav ul { margin: 6px 0; padding-left: 20px; columns: 3; }
details { margin: 8px 0; }
details.part { border: 1px solid #cfd8dc; border-radius: 4px; padding: 6px 10px; background: #fbfcfd; }
details.part > summary { cursor: pointer; padding: 2px 0; }
details.rows > summary { cursor: pointer; color: #37474f; }
figure { margin: 8px 0; }
figcaption { color: #455a64; margin: 4px 0; }
svg { display: block; max-width: 100%; height: auto; }
table { border-collapse: collapse; margin: 4px 0 8px 0; max-width: 100%; }
th, td { border: 1px solid #cfd8dc; padding: 2px 6px; text-align: left; vertical-align: top;
         overflow-wrap: break-word; }
td.detail, .long { overflow-wrap: anywhere; }
th { background: #eceff1; font-weight: 600; }
td table { margin: 0; }
div.scroll { overflow-x: auto; max-width: 100%; }
table.changes td { overflow-wrap: anywhere; }
table.kv > tbody > tr > th { white-space: nowrap; }
td.hex, span.hex { font-family: monospace; font-size: 12px; }
pre { white-space: pre-wrap; overflow-wrap: anywhere; font-size: 12px; background: #f5f7f9;
      border: 1px solid #e0e4e8; padding: 6px; margin: 4px 0; }
.none { color: #90a4ae; }
table.blame td.number { text-align: right; font-variant-numeric: tabular-nums; }
table.blame tr.driver th { font-weight: 700; }
table.blame tr.total th, table.blame tr.total td { border-top: 2px solid #90a4ae; }
button { margin-right: 6px; }
)";

std::string Esc(const std::string& text) { return MarkupText(text); }

// Gives an empty string when the member is absent, has another type, or j is no object at all. The
// contains test has to come first, because indexing a const json with a missing key is undefined.
std::string Str(const json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// "controller_register_table" -> "controller register table", "atReadyToBoot" -> "at ready to boot",
// "MTRRs" stays.
std::string Humanize(const std::string& key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool upper = std::isupper(static_cast<unsigned char>(c));
    const bool prevLower = i > 0 && std::islower(static_cast<unsigned char>(key[i - 1]));
    const bool prevAlpha = i > 0 && std::isalpha(static_cast<unsigned char>(key[i - 1]));
    const bool nextLower = i + 1 < key.size() && std::islower(static_cast<unsigned char>(key[i + 1]));
    if (c == '_' || c == '-') {
      out += ' ';
      continue;
    }
    // A space goes before a capital that follows a small letter and before a digit that follows a
    // letter: "type17" gives "type 17", the 7 getting none because it follows a digit.
    if ((upper && prevLower) || (std::isdigit(static_cast<unsigned char>(c)) && prevAlpha)) out += ' ';
    // The capital is lowered only when a small letter follows it, as at the start of an ordinary
    // word. In "someGUID" the G is followed by another capital, so the result is "some GUID". A
    // key's first letter has no predecessor and keeps its case.
    out += upper && prevLower && nextLower ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
  }
  return out;
}

// Makes an element id: letters in lower case, digits as they are, one hyphen for each other byte,
// so "Boot Services" becomes "boot-services". The contents links and the sections they lead to
// both build their ids here and match only because of that.
std::string Id(const std::string& text) {
  std::string id;
  for (char c : text) id += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
  return id;
}

bool Scalar(const json& v) { return !v.is_object() && !v.is_array(); }

// Null and the empty string each get a visible word. ValueHtml depends on this when it joins
// scalars, as it adds a comma only once its output is no longer empty.
std::string ScalarHtml(const json& v) {
  if (v.is_null()) return "<span class=\"none\">none</span>";
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.empty()) return "<span class=\"none\">(empty)</span>";
    const bool hex = s.size() > 2 && s[0] == '0' && s[1] == 'x';
    // A long run without spaces (a device path, a GUID list) may break anywhere; other text breaks
    // between words only, so that table columns keep their words whole.
    size_t run = 0, longest = 0;
    // The comma operator updates run first and longest after it. A GUID of 36 characters has a run
    // of 36 and gets the class long; "0x" with 16 digits is 18 characters and gets hex alone.
    for (char c : s) run = c == ' ' ? 0 : run + 1, longest = std::max(longest, run);
    const std::string cls = std::string(hex ? "hex" : "") + (longest > 24 ? (hex ? " long" : "long") : "");
    return cls.empty() ? Esc(s) : "<span class=\"" + cls + "\">" + Esc(s) + "</span>";
  }
  return Esc(v.dump());
}

// Declared ahead because the functions recurse into each other: RowsHtml and ObjectHtml render
// their cells with ValueHtml, which calls them for nested values.
std::string ValueHtml(const json& v, int depth);

// An array of objects: one row each, the columns every key any of them has.
std::string RowsHtml(const json& rows, int depth) {
  // Columns stand in the order in which the rows first show them: rows with the keys a, b and then
  // a, c give the columns a, b, c.
  std::vector<std::string> columns;
  for (const auto& row : rows)
    for (const auto& [key, value] : row.items())
      if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
  std::ostringstream out;
  out << "<table><thead><tr>";
  for (const auto& c : columns) out << "<th>" << Esc(Humanize(c)) << "</th>";
  out << "</tr></thead><tbody>";
  for (const auto& row : rows) {
    out << "<tr>";
    // A row without this key gets an empty cell. The depth grows by one, so a table nested in the
    // cell gets no scroll box of its own.
    for (const auto& c : columns) out << "<td>" << (row.contains(c) ? ValueHtml(row[c], depth + 1) : "") << "</td>";
    out << "</tr>";
  }
  out << "</tbody></table>";
  // A wide table scrolls in its own box rather than running out of the page.
  if (depth == 0) return "<div class=\"scroll\">" + out.str() + "</div>";
  // Reached only by nested tables, as depth 0 has returned above: 12 rows stay in view, 13 fold. A
  // top-level list is shown whole, however long it is.
  if (rows.size() > kFoldRows)
    return "<details class=\"rows\"><summary>" + std::to_string(rows.size()) + " entries</summary>" + out.str() +
           "</details>";
  return out.str();
}

std::string ObjectHtml(const json& object, int depth) {
  std::ostringstream out;
  out << "<table class=\"kv\"><tbody>";
  for (const auto& [key, value] : object.items())
    out << "<tr><th>" << Esc(Humanize(key)) << "</th><td>" << ValueHtml(value, depth + 1) << "</td></tr>";
  out << "</tbody></table>";
  return depth == 0 ? "<div class=\"scroll\">" + out.str() + "</div>" : out.str();
}

std::string ValueHtml(const json& v, int depth) {
  if (Scalar(v)) return ScalarHtml(v);
  if (v.is_object()) return v.empty() ? "<span class=\"none\">none</span>" : ObjectHtml(v, depth);
  // Empty arrays must leave here: with no element to disprove it, allObjects would stay true and
  // RowsHtml would draw a table without columns.
  if (v.empty()) return "<span class=\"none\">none</span>";
  bool allObjects = true, allScalars = true;
  for (const auto& e : v) allObjects = allObjects && e.is_object(), allScalars = allScalars && Scalar(e);
  if (allObjects) return RowsHtml(v, depth);
  std::string out;
  if (allScalars) {
    for (const auto& e : v) out += (out.empty() ? "" : ", ") + ScalarHtml(e);
    return out;
  }
  // A mixed array, or an array of arrays, becomes a numbered list in which each entry is rendered
  // by its own type.
  out = "<ol>";
  for (const auto& e : v) out += "<li>" + ValueHtml(e, depth + 1) + "</li>";
  return out + "</ol>";
}

// A section: its plain values in one table, then each of its lists and groups under its name.
std::string SectionBodyHtml(const json& section) {
  // A section need not be an object; a bare list or scalar is rendered as it stands.
  if (!section.is_object()) return ValueHtml(section, 0);
  std::ostringstream out;
  // The scalars are gathered in a pass of their own, so that they form a single table at the top
  // wherever they stand among the section's keys.
  json plain = json::object();
  for (const auto& [key, value] : section.items())
    if (Scalar(value)) plain[key] = value;
  if (!plain.empty()) out << ObjectHtml(plain, 0);
  // Depth starts again at 0 for each group, which gives its table a scroll box and keeps a long
  // list of objects unfolded.
  for (const auto& [key, value] : section.items())
    if (!Scalar(value)) out << "<h3>" << Esc(Humanize(key)) << "</h3>" << ValueHtml(value, 0);
  return out.str();
}

// Wraps text that is already markup, so the caller must have escaped it. Without cls the cell has
// no class attribute.
std::string Cell(const std::string& text, const char* cls = nullptr) {
  return std::string("<td") + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" + text + "</td>";
}

// What happened in one phase, in the order the text report lists it, as rows of one table.
std::string PhaseHtml(const json& phase, const json& drivers, bool first) {
  std::ostringstream rows;
  size_t count = 0;
  auto row = [&](const std::string& what, const std::string& who, const std::string& detail, bool fault = false,
                 bool hex = false) {
    rows << "<tr" << (fault ? " class=\"fault\"" : "") << ">" << Cell(Esc(what)) << Cell(Esc(who))
         << Cell(detail, hex ? "detail hex" : "detail") << "</tr>";
    ++count;
  };
  if (first)
    for (const auto& d : drivers)
      row(d.value("loaded", false) ? "entered" : "could not load", Str(d, "name"),
          Esc(d.value("loaded", false) ? Str(d, "status") : Str(d, "load_error")), !d.value("loaded", false));
  for (const auto& o : phase.value("outputs", json::array())) {
    if (Str(o, "kind") == "post-code") {
      row("POST code", "", Esc(Hex(o.value("code", 0u), 4)) + " at " + Esc(VirtualTimeText(o.value("time_ns", 0ull))));
    } else {
      std::string text = Str(o, "text");
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      row("trace message", "", "\"" + Esc(text) + "\"" + (o.contains("malformed") ? " (malformed message)" : ""),
          o.contains("malformed"));
    }
  }
  for (const auto& v : phase.value("variable_writes", json::array())) {
    const bool deleted = v.value("size", 0u) == 0;
    row(deleted ? "variable deleted" : "variable written", Str(v, "agent"),
        "\"" + Esc(Str(v, "name")) + "\" " + Esc(Str(v, "guid")) +
            (deleted ? ""
                     : ", " + std::to_string(v.value("size", 0u)) + " bytes: <span class=\"hex\">" +
                           Esc(Str(v, "data")) + "</span>") +
            " &#8594; " + Esc(Str(v, "status")));
  }
  for (const auto& p : phase.value("protocols", json::array()))
    if (Str(p, "agent") != "platform")
      row("protocol " + Str(p, "action"), Str(p, "agent"),
          Esc((Str(p, "protocol_name").empty() ? "" : Str(p, "protocol_name") + " ") + Str(p, "protocol")) +
              " on handle <span class=\"hex\">" + Esc(Str(p, "handle")) + "</span>");
  for (const auto& t : phase.value("configuration_tables", json::array()))
    if (Str(t, "agent") != "platform")
      row(t.value("removed", false) ? "configuration table removed" : "configuration table installed", Str(t, "agent"),
          Esc((Str(t, "guid_name").empty() ? "" : Str(t, "guid_name") + " ") + Str(t, "guid")) +
              " at <span class=\"hex\">" + Esc(Str(t, "address")) + "</span>");
  for (const auto& a : phase.value("memory_attributes", json::array()))
    if (Str(a, "agent") != "platform")
      row("memory attributes set", Str(a, "agent"),
          "<span class=\"hex\">" + Esc(Str(a, "base")) + " +" + Esc(Str(a, "length")) + "</span> &#8594; " +
              Esc(Str(a, "attributes")) + " (" + Esc(Str(a, "status")) + ")");
  for (const auto& p : phase.value("pcd_writes", json::array()))
    row("PCD set", Str(p, "agent"),
        "token " + Esc(p.value("token", json()).dump()) + " = " + Esc(p.value("value", json()).dump()) + " (" +
            Esc(Str(p, "status")) + ")");
  for (const auto& c : phase.value("status_codes", json::array()))
    row("status code", Str(c, "agent"), "type " + Esc(Str(c, "type")) + " value " + Esc(Str(c, "value")), false, true);
  for (const auto& f : phase.value("faults", json::array()))
    row("FAULT", Str(f, "agent"), "called " + Esc(Str(f, "service")) + ": " + Esc(Str(f, "detail")), true);
  for (const auto& s : phase.value("stray_accesses", json::array()))
    row("FAULT", "",
        "stray " + Esc(Str(s, "space")) + (s.value("write", false) ? " write" : " read") + " at " +
            Esc(Str(s, "address")) + " (" + Esc(s.value("width", json()).dump()) + " bytes)",
        true);

  std::ostringstream out;
  const std::string name = Str(phase, "phase");
  out << "<details class=\"part\" id=\"phase-" << Id(name) << "\"><summary><h3>" << Esc(name) << " ["
      << Esc(VirtualTimeText(phase.value("start_ns", 0ull))) << " .. "
      << Esc(VirtualTimeText(phase.value("end_ns", 0ull))) << "]</h3> " << count << (count == 1 ? " event" : " events")
      << "</summary>";
  if (count)
    out << "<div class=\"scroll\"><table class=\"events\"><thead><tr><th>what</th><th>by</th><th>detail</th></tr>"
           "</thead><tbody>"
        << rows.str() << "</tbody></table></div>";
  else
    out << "<p class=\"none\">nothing the drivers did showed</p>";
  const json runs = phase.value("runs", json::array());
  if (!runs.empty()) {
    out << "<details class=\"rows\"><summary>" << runs.size() << (runs.size() == 1 ? " run" : " runs")
        << " of code (entry points, notifications, component calls)</summary><table><thead><tr><th>who</th>"
           "<th>what</th><th>answering</th><th>TPL</th><th>from</th><th>to</th></tr></thead><tbody>";
    for (const auto& r : runs)
      out << "<tr" << (r.value("halted", false) ? " class=\"fault\"" : "") << ">"
          << Cell(std::string(static_cast<size_t>(r.value("depth", 0u)) * 2, '.') + Esc(Str(r, "agent")))
          << Cell(Esc(Str(r, "kind")) + (r.value("halted", false) ? " (the boot halted in it)" : ""))
          << Cell(Esc(Str(r, "trigger"))) << Cell(Esc(r.value("tpl", json()).dump()))
          << Cell(Esc(VirtualTimeText(r.value("start_ns", 0ull))))
          << Cell(Esc(VirtualTimeText(r.value("end_ns", 0ull)))) << "</tr>";
    out << "</tbody></table></details>";
  }
  out << "</details>\n";
  return out.str();
}

// The closing line of the text report: counts, and whether the boot showed a driver fault.
std::string SummaryLine(const json& report) {
  const std::string text = RenderBootReport(report);
  const size_t end = text.find_last_not_of('\n');
  const size_t begin = text.rfind('\n', end);
  // Takes the last line that holds text, whatever newlines follow it. With a single line, begin is
  // npos, and end minus npos wraps round to end + 1, which is the length wanted: for "ok", end is
  // 1 and the count 2. Text without such a line gives an empty string.
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? 0 : end - begin);
}

}  // namespace

std::string SectionHeading(const std::string& name, const json& section, const Board* board) {
  // The first contributor that has this name, a render function and a first line that is not empty
  // wins. Text without a newline is taken whole, since substr accepts npos as a count.
  if (board != nullptr)
    for (const ReportContributor& c : board->reports)
      if (c.name == name && c.render) {
        const std::string text = c.render(section);
        const std::string first = text.substr(0, text.find('\n'));
        if (!first.empty()) return first;
      }
  return Humanize(name);
}

// A report as BuildBootReport makes it: the summary line and the fault count need all of it.
static bool CompleteReport(const json& report) {
  for (const char* key :
       {"board", "board_description", "boot", "drivers", "phases", "leaks", "variables", "live_driver_allocations"})
    if (!report.contains(key)) return false;
  return true;
}

std::string RenderReportPage(const json& given, const Board* board) {
  static const json kNothing = json::object();
  // A document of several boots: the page is of the last, with every boot's chart and what
  // changed from each boot to the next.
  const std::vector<json> boots = BootsOf(given);
  const json& report = boots.empty() || !boots.back().is_object() ? kNothing : boots.back();
  const std::string boardName = Str(report, "board");
  const json sections =
      report.contains("sections") && report["sections"].is_object() ? report["sections"] : json::object();
  const bool complete = CompleteReport(report);
  const size_t faults = complete ? CountDriverFaults(report) : 0;
  std::ostringstream page;
  page << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
       << "<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
       << "<title>Boot report: board " << Esc(boardName) << "</title>\n<style>" << kStyle
       << "</style>\n</head>\n<body>\n";

  page << "<header>\n<h1>Boot report of board \"" << Esc(boardName) << "\"</h1>\n<p class=\"lead\">"
       << Esc(Str(report, "board_description")) << " (boot " << Esc(report.value("boot", json()).dump()) << ")</p>\n";
  if (report.contains("drivers_from") && report["drivers_from"].is_object())
    page << "<p class=\"lead\" id=\"drivers-from\">" << Esc(DriversFromText(report["drivers_from"])) << "</p>\n";
  if (report.contains("warnings") && report["warnings"].is_array() && !report["warnings"].empty()) {
    page << "<ul class=\"warnings\">";
    for (const auto& w : report["warnings"])
      if (w.is_object()) page << "<li>warning: " << Esc(WarningText(w)) << "</li>";
    page << "</ul>\n";
  }
  // A boot a driver ended early is no clean one, faults or none.
  page << "<p class=\"summary" << (faults || report.contains("halt") || report.contains("reset") ? " faulty" : "")
       << "\">" << Esc(complete ? SummaryLine(report) : "an incomplete report: no summary") << "</p>\n";
  if (report.contains("halt") && report["halt"].contains("missing_architectural_protocols")) {
    std::string missing;
    for (const json& name : report["halt"]["missing_architectural_protocols"])
      missing += (missing.empty() ? "" : ", ") + name.get<std::string>();
    page << "<p class=\"summary faulty\">Boot halted in " << Esc(Str(report["halt"], "phase")) << ": the "
         << Esc(Str(report["halt"], "agent")) << " entered every driver and does not start the boot manager without "
         << "the architectural protocols " << Esc(missing) << "; the later phases did not run</p>\n";
  } else if (report.contains("halt")) {
    page << "<p class=\"summary faulty\">Boot halted in " << Esc(Str(report["halt"], "phase")) << ": "
         << Esc(Str(report["halt"], "agent"))
         << " stopped the processor (it spins with nothing else to do); the later phases did not run</p>\n";
  }
  if (report.contains("reset"))
    page << "<p class=\"summary faulty\">Board reset in " << Esc(Str(report["reset"], "phase")) << ": "
         << Esc(Str(report["reset"], "agent")) << " called ResetSystem (" << Esc(Str(report["reset"], "type"))
         << "); the later phases did not run</p>\n";
  page << "<p><button type=\"button\" onclick=\"document.querySelectorAll('details').forEach(function (d) "
          "{ d.open = true; })\">Unfold all</button><button type=\"button\" "
          "onclick=\"document.querySelectorAll('details').forEach(function (d) { d.open = false; })\">Fold all"
          "</button></p>\n";
  // Sections in the order the board prints them, then any other the report holds.
  std::vector<std::string> order;
  if (board != nullptr)
    for (const ReportContributor& c : board->reports)
      if (sections.contains(c.name) && std::find(order.begin(), order.end(), c.name) == order.end())
        order.push_back(c.name);
  for (const auto& [name, section] : sections.items())
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);

  std::vector<std::pair<std::string, std::string>> contents = {{"chart", "Boot chart"},
                                                               {"memory", "Memory types under the MTRRs"},
                                                               {"drivers", "Drivers"},
                                                               {"phases", "Phases"},
                                                               {"variables", "Variables in the store"}};
  for (const std::string& name : order)
    contents.push_back({"section-" + Id(name), SectionHeading(name, sections[name], board)});
  const bool several = boots.size() > 1;
  if (several) contents.insert(contents.begin() + 1, {"boots", "Every boot and what changed"});
  page << "<nav><ul>";
  for (const auto& [id, title] : contents) page << "<li><a href=\"#" << id << "\">" << Esc(title) << "</a></li>";
  page << "</ul></nav>\n</header>\n";

  auto open = [&](const std::string& id, const std::string& title, bool unfolded) {
    page << "<details class=\"part\" id=\"" << id << "\"" << (unfolded ? " open=\"open\"" : "") << "><summary><h2>"
         << Esc(title) << "</h2></summary>\n";
  };

  open("chart", "Boot chart", true);
  page << "<figure>" << RenderBootChart(report)
       << "<figcaption>Each lane is a driver or an emulated component; a bar is one run of its code (hover it for "
          "what it answered and when). Phases are bands, POST codes are ticks, faults are red marks.</figcaption>"
       << "</figure>\n";
  // The cost of each lane, folded under the chart so that the pictures stay together.
  if (report.contains("blame") && report["blame"].is_object())
    page << "<details class=\"rows\" id=\"blame\"><summary>Cost by driver and component</summary>"
         << "<div class=\"scroll\">" << RenderBlameTableHtml(report["blame"]) << "</div>"
         << "<p class=\"lead\">Virtual time and allocations of the runs of each one's code (runs nested in them "
            "counted for their own agent); guest instructions executed in each image's code.</p></details>\n";
  page << "</details>\n";

  // Several boots: each one's chart, and what changed from the boot before, by meaning.
  if (several) {
    open("boots", "Every boot and what changed", true);
    page << "<p>The page is of boot " << boots.size() << ", the last; here is every boot's chart and, for each boot "
         << "after the first, what changed from the boot before (times and places in memory left out).</p>\n";
    for (size_t i = 0; i < boots.size(); ++i) {
      page << "<details class=\"rows\" id=\"boot-" << i + 1 << "\"" << (i == 0 ? "" : " open=\"open\"")
           << "><summary><h3>Boot " << i + 1 << "</h3></summary>\n";
      if (i > 0) {
        const std::vector<ReportChange> changes = DiffReports(boots[i - 1], boots[i]);
        page << "<h4>What changed from boot " << i << "</h4>";
        if (changes.empty())
          page << "<p>Nothing: the boot did what boot " << i << " did.</p>";
        else {
          page << "<div class=\"scroll\"><table class=\"changes\"><thead><tr><th>area</th><th>what</th><th>change</th>"
               << "<th>in boot " << i << "</th><th>in boot " << i + 1 << "</th></tr></thead><tbody>";
          for (const ReportChange& c : changes)
            page << "<tr><td>" << Esc(c.area) << "</td><td>" << Esc(c.what) << "</td><td>"
                 << (c.kind == ReportChange::Kind::kChanged       ? "changed"
                     : c.kind == ReportChange::Kind::kOnlyInFirst ? "gone"
                                                                  : "new")
                 << "</td><td>" << Esc(c.first) << "</td><td>" << Esc(c.second) << "</td></tr>";
          page << "</tbody></table></div>\n";
        }
      }
      page << "<figure>" << RenderBootChart(boots[i]) << "<figcaption>The chart of boot " << i + 1
           << ".</figcaption></figure>\n</details>\n";
    }
    page << "</details>\n";
  }

  open("memory", "Memory types under the MTRRs", true);
  page << "<figure>" << RenderMemoryPicture(sections.contains("MTRRs") ? sections["MTRRs"] : json())
       << "<figcaption>One bar for each distinct MTRR state; processors whose registers are equal share a bar."
          "</figcaption></figure>\n</details>\n";

  open("drivers", "Drivers", false);
  page << ValueHtml(report.value("drivers", json::array()), 0);
  if (report.contains("leaks") && !report["leaks"].empty())
    page << "<h3 class=\"fault\">Leaks at ExitBootServices</h3>" << ValueHtml(report["leaks"], 0);
  page << "</details>\n";

  open("phases", "Phases", false);
  bool first = true;
  for (const auto& phase : report.value("phases", json::array())) {
    page << PhaseHtml(phase, report.value("drivers", json::array()), first);
    first = false;
  }
  page << "</details>\n";

  open("variables", "Variables in the store", false);
  page << ValueHtml(report.value("variables", json::array()), 0) << "</details>\n";

  for (const std::string& name : order) {
    const json& section = sections[name];
    open("section-" + Id(name), SectionHeading(name, section, board), false);
    page << SectionBodyHtml(section);
    if (board != nullptr)
      for (const ReportContributor& c : board->reports)
        if (c.name == name && c.render)
          page << "<details class=\"rows\"><summary>as text</summary><pre>" << Esc(c.render(section))
               << "</pre></details>";
    page << "</details>\n";
  }
  page << "</body>\n</html>\n";
  return page.str();
}

}  // namespace emu
