#include "platform/report/boot_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/markup_text.h"
#include "platform/text/text_format.h"

namespace emu {

namespace {

using nlohmann::json;

// Geometry, in SVG user units (pixels at 100 %).
constexpr double kStep = 7;          // the least advance of the axis for one step of the boot
constexpr double kMarkStep = 18;     // next to a fault's mark, whose circle is 16 wide
constexpr double kTimeWidth = 640;   // what the whole boot's virtual time adds on top of the steps
constexpr double kLabelWidth = 200;  // the lane names
constexpr double kRightMargin = 40;
constexpr double kHeaderHeight = 132;  // phase names, written at a slant
constexpr double kLaneHeight = 26;
constexpr double kPostRowHeight = 14;
constexpr size_t kPostRows = 4;     // rows of POST values at most; a tick with no room keeps its value in its title
constexpr double kCharWidth = 6.7;  // of 11 px monospace and, roughly, of 11-12 px sans-serif
constexpr double kLineHeight = 16;
constexpr double kSlant = 0.77;  // cos 40 degrees: how far right a slanted phase name reaches per unit of length

const char* const kFaultColour = "#c62828";
const char* const kPostColour = "#37474f";

// A kind that is neither of the two named gets the component colour, as it gets the text
// "component call" in LayPhase.
const char* KindColour(const std::string& kind) {
  if (kind == "entry") return "#1f5fa8";
  if (kind == "notification") return "#2e8b57";
  return "#8e7cc3";  // component
}

std::string TplName(unsigned tpl) {
  switch (tpl) {
    case 4: return "TPL_APPLICATION";
    case 8: return "TPL_CALLBACK";
    case 16: return "TPL_NOTIFY";
    case 31: return "TPL_HIGH_LEVEL";
    default: return "TPL " + std::to_string(tpl);
  }
}

// One step of the boot on the axis.
struct Entry {
  // Does not decrease from one entry to the next; Chart::Add sees to that.
  uint64_t timeNs = 0;
  double x = 0;
  bool mark = false;  // a fault's mark sits here: its neighbours keep clear of its circle
};

struct Bar {
  // Both are indices into the chart's entries and both steps belong to the bar: its first step and
  // its last.
  size_t lane, begin, end;  // entries
  // Chooses the bar's height and its place in the drawing order, so that inner runs stay visible
  // on outer ones.
  size_t depth;
  std::string kind, label, title;
  bool halted;
};

struct Tick {
  size_t entry;
  size_t lane;  // the lane of the run that wrote it, or SIZE_MAX
  std::string value, title;
};

struct Mark {
  size_t entry, lane;
  std::string text;  // "phase: agent ..." as listed below the chart
};

struct Band {
  size_t begin, end;
  std::string name;
  // The times as reported, for the tooltip; the steps at begin and end may carry later times when
  // Chart::Add had to raise them.
  uint64_t startNs, endNs;
};

// A missing key and a value of another type both give an empty string, so callers need no checks
// of their own.
std::string Str(const json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Zero for anything not stored as an unsigned number. A writer that stores a plain signed int,
// even a positive one, therefore reads as 0 here.
uint64_t U64(const json& j, const char* key) {
  return j.contains(key) && j[key].is_number_unsigned() ? j[key].get<uint64_t>() : 0;
}

// Spans are half-open index pairs into one of the phase's lists: [2, 5] covers entries 2, 3 and 4.
// An absent or malformed span reads as 0 on both sides and so covers nothing.
size_t SpanAt(const json& run, const char* key, size_t which) {
  if (!run.contains(key) || !run[key].is_array() || run[key].size() != 2) return 0;
  return run[key][which].get<size_t>();
}

// Words of `text` in lines of at most `width` characters (a longer word is cut).
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    // A word longer than a line is cut into full lines: at width 10, 15 letters give a line of 10,
    // and the remaining 5 carry on as an ordinary word.
    while (word.size() > width) {
      if (!line.empty()) lines.push_back(line), line.clear();
      lines.push_back(word.substr(0, width));
      word = word.substr(width);
    }
    if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(line), line.clear();
    line += (line.empty() ? "" : " ") + word;
  }
  // Empty text still yields one empty line, so a mark takes up at least one line of the list.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

std::string Shorten(const std::string& text, size_t width) {
  // The ellipsis takes the place of one character, so the result stays within width when shown.
  return text.size() <= width ? text : text.substr(0, width > 1 ? width - 1 : 0) + "\u2026";
}

// Runs as they nested: a node is one run, or several alike that ran one after another (members),
// with the runs inside them.
struct RunNode {
  std::vector<size_t> members;  // indices into the phase's runs, in order
  std::vector<RunNode> children;
};

// The runs from `next` on whose depth is at least `depth`, as nodes of that depth.
std::vector<RunNode> Nest(const json& runs, size_t& next, size_t depth) {
  std::vector<RunNode> nodes;
  while (next < runs.size()) {
    const size_t d = U64(runs[next], "depth");
    if (d < depth) break;
    // Happens when the first run seen was itself deeper than asked for: depths 2, 1 at depth 0
    // make the second run a child of the first. The inner call takes at least this run, so the
    // loop advances.
    if (d > depth && !nodes.empty()) {  // deeper than a child: it belongs to the last node
      for (RunNode& child : Nest(runs, next, depth + 1)) nodes.back().children.push_back(std::move(child));
      continue;
    }
    nodes.push_back(RunNode{{next}, {}});
    ++next;
    // The larger of the two depths is used so that a run which skipped levels does not take a
    // later run of its own depth as its child here.
    nodes.back().children = Nest(runs, next, std::max(d, depth) + 1);
  }
  return nodes;
}

// What a run and everything in it did, for telling runs alike; empty for a run that left something
// in the phase's lists (a POST code, a fault) or halted, which is never folded.
std::string Likeness(const json& runs, const RunNode& node) {
  const json& r = runs[node.members.front()];
  // An empty result spreads outwards: one POST code in a nested run keeps all the runs around it
  // from being folded.
  for (const char* key : {"outputs", "faults", "stray_accesses"})
    if (SpanAt(r, key, 0) != SpanAt(r, key, 1)) return "";
  if (r.value("halted", false)) return "";
  // Times are left out, since repeats differ in them. The separator keeps neighbouring fields from
  // running together, and the parentheses keep the nesting: one child holding another reads
  // differently from two children side by side.
  std::string text = Str(r, "agent") + "\x1f" + Str(r, "kind") + "\x1f" + Str(r, "trigger") + "\x1f" +
                     std::to_string(U64(r, "tpl")) + "(";
  for (const RunNode& child : node.children) {
    const std::string c = Likeness(runs, child);
    if (c.empty()) return "";
    text += c + ",";
  }
  return text + ")";
}

// The caller passes nodes of equal likeness, which have the same children in the same order, so
// pairing them by index joins matching runs.
void Absorb(RunNode& into, RunNode& other) {
  into.members.insert(into.members.end(), other.members.begin(), other.members.end());
  for (size_t i = 0; i < into.children.size() && i < other.children.size(); ++i)
    Absorb(into.children[i], other.children[i]);
}

// Folds siblings alike that follow one another with nothing written in between.
void Fold(const json& runs, std::vector<RunNode>& nodes) {
  // Inner levels are folded first. A poll that made 3 equal calls and one that made 5 then both
  // have a single child, and can be folded with each other.
  for (RunNode& node : nodes) Fold(runs, node.children);
  std::vector<RunNode> folded;
  std::string previous;
  for (RunNode& node : nodes) {
    const std::string likeness = Likeness(runs, node);
    bool joined = false;
    // An equal, non-empty likeness means the last folded node holds the sibling just before this
    // one, so only neighbours are joined.
    if (!folded.empty() && !likeness.empty() && likeness == previous) {
      const json& before = runs[folded.back().members.back()];
      const json& now = runs[node.members.front()];
      bool quiet = true;
      // The last run so far must end at the list position where this one begins. If a parent wrote
      // a POST code between two equal calls, the positions differ and the calls stay separate,
      // leaving room for the tick between them.
      for (const char* key : {"outputs", "faults", "stray_accesses"})
        quiet = quiet && SpanAt(before, key, 1) == SpanAt(now, key, 0);
      if (quiet) Absorb(folded.back(), node), joined = true;
    }
    if (!joined) folded.push_back(std::move(node));
    previous = likeness;
  }
  nodes = std::move(folded);
}

class Chart {
 public:
  // Keeps a reference, so the report must live until Render returns.
  explicit Chart(const json& report) : report_(report) {}

  std::string Render() {
    // Drivers get their lanes first, in report order, whether or not they ran; other agents are
    // added below them as Lay meets them.
    for (const auto& d : Items("drivers")) Lane(Str(d, "name"));
    Lay();
    Place();
    return Draw();
  }

 private:
  const json& Items(const char* key) const {
    static const json kEmpty = json::array();
    return report_.contains(key) && report_[key].is_array() ? report_[key] : kEmpty;
  }

  // Finds or adds a lane, so equal names share one. Lanes are only appended, which keeps the
  // indices stored in bars, ticks and marks valid.
  size_t Lane(const std::string& name) {
    auto it = std::find(lanes_.begin(), lanes_.end(), name);
    if (it != lanes_.end()) return static_cast<size_t>(it - lanes_.begin());
    lanes_.push_back(name);
    return lanes_.size() - 1;
  }

  size_t Add(uint64_t timeNs) {
    // A time earlier than the last step is raised to it, because Place subtracts unsigned
    // neighbours. Folding causes such times: with polls at 0-10 and 100-110 and two folded calls
    // inside, the first call ends at 102 and the second starts at 3, which becomes 102.
    if (!entries_.empty()) timeNs = std::max(timeNs, entries_.back().timeNs);
    entries_.push_back({timeNs, 0});
    return entries_.size() - 1;
  }
  uint64_t Now() const { return entries_.empty() ? 0 : entries_.back().timeNs; }

  // The steps of every phase in the order they happened, with the bars, ticks and marks on them.
  void Lay() {
    const json& phases = Items("phases");
    for (size_t pi = 0; pi < phases.size(); ++pi) {
      const json& phase = phases[pi];
      const std::string name = Str(phase, "phase");
      // The band's first step is added before anything else in the phase and its last one after
      // everything, so the band encloses all that the phase lays out. Its end stays 0 until then.
      Band band{Add(U64(phase, "start_ns")), 0, name, U64(phase, "start_ns"), U64(phase, "end_ns")};
      // Load failures have no phase of their own in the report and are shown at the start of the
      // first one.
      if (pi == 0)
        for (const auto& d : Items("drivers"))
          if (d.contains("loaded") && !d["loaded"].get<bool>())
            AddMark(Lane(Str(d, "name")), name, "could not load " + Str(d, "name") + ": " + Str(d, "load_error"));
      if (name == "ExitBootServices")
        for (const auto& l : Items("leaks"))
          AddMark(Lane(Str(l, "owner")), name,
                  "leak: " + Str(l, "owner") + " lost " + std::to_string(U64(l, "size")) + " bytes at " +
                      Str(l, "address"));
      LayPhase(phase, name);
      // The halt mark belongs at the very end of the boot, so it is added after the last phase's
      // runs, and only if that phase is the one the report names.
      if (report_.contains("halt") && pi + 1 == phases.size() && Str(report_["halt"], "phase") == name) {
        const std::string agent = Str(report_["halt"], "agent");
        AddMark(Lane(agent.empty() ? "platform" : agent), name,
                agent + " halted the boot (the processor spins with nothing else to do)");
      }
      if (report_.contains("reset") && pi + 1 == phases.size() && Str(report_["reset"], "phase") == name) {
        const std::string agent = Str(report_["reset"], "agent");
        AddMark(Lane(agent.empty() ? "platform" : agent), name,
                agent + " reset the board (ResetSystem, " + Str(report_["reset"], "type") +
                    "): the later phases did not run");
      }
      band.end = Add(U64(phase, "end_ns"));
      bands_.push_back(band);
    }
  }

  void AddMark(size_t lane, const std::string& phase, const std::string& text) {
    // A mark takes a step of its own at the current time, so several faults at one instant stand
    // side by side instead of on top of each other.
    marks_.push_back({Add(Now()), lane, "[" + phase + "] " + text});
    entries_.back().mark = true;
  }

  void LayPhase(const json& phase, const std::string& phaseName) {
    static const json kEmpty = json::array();
    const json& runs = phase.contains("runs") ? phase["runs"] : kEmpty;
    const json& outputs = phase.contains("outputs") ? phase["outputs"] : kEmpty;
    const json& faults = phase.contains("faults") ? phase["faults"] : kEmpty;
    const json& stray = phase.contains("stray_accesses") ? phase["stray_accesses"] : kEmpty;

    // The lane of whoever wrote entry `index` of a list: the innermost run that spans it.
    auto writer = [&](const char* key, size_t index) -> size_t {
      size_t best = SIZE_MAX, depth = 0;
      for (const auto& r : runs)
        if (SpanAt(r, key, 0) <= index && index < SpanAt(r, key, 1) && (best == SIZE_MAX || U64(r, "depth") >= depth))
          best = Lane(Str(r, "agent")), depth = U64(r, "depth");
      return best;
    };

    size_t nextOutput = 0, nextFault = 0, nextStray = 0;
    auto placeUpTo = [&](size_t outputsEnd, size_t faultsEnd, size_t strayEnd) {
      for (; nextOutput < std::min(outputsEnd, outputs.size()); ++nextOutput) {
        const json& o = outputs[nextOutput];
        if (Str(o, "kind") != "post-code") continue;
        const std::string value = Hex(U64(o, "code"), 4);
        ticks_.push_back({Add(U64(o, "time_ns")), writer("outputs", nextOutput), value,
                          "POST " + value + " at " + VirtualTimeText(U64(o, "time_ns")) + " in " + phaseName});
      }
      for (; nextFault < std::min(faultsEnd, faults.size()); ++nextFault) {
        const json& f = faults[nextFault];
        const std::string agent = Str(f, "agent");
        AddMark(Lane(agent.empty() ? "platform" : agent), phaseName,
                agent + " called " + Str(f, "service") + ": " + Str(f, "detail"));
      }
      for (; nextStray < std::min(strayEnd, stray.size()); ++nextStray) {
        const json& s = stray[nextStray];
        const size_t lane = writer("stray_accesses", nextStray);
        const std::string who = lane == SIZE_MAX ? "platform" : lanes_[lane];
        AddMark(lane == SIZE_MAX ? Lane("platform") : lane, phaseName,
                who + ": stray " + Str(s, "space") + (s.value("write", false) ? " write" : " read") + " at " +
                    Str(s, "address") + " (" + std::to_string(U64(s, "width")) + " bytes)");
      }
    };

    // The runs as the tree they nest in, runs that repeat one another folded into one (a poll
    // that ran 2000 times is one bar, "x2000"), then laid out in the order they ran.
    size_t next = 0;
    std::vector<RunNode> roots = Nest(runs, next, 0);
    Fold(runs, roots);
    std::function<void(const RunNode&)> lay = [&](const RunNode& node) {
      const json& first = runs[node.members.front()];
      const json& last = runs[node.members.back()];
      placeUpTo(SpanAt(first, "outputs", 0), SpanAt(first, "faults", 0), SpanAt(first, "stray_accesses", 0));
      Lane(Str(first, "agent"));
      const size_t begin = Add(U64(first, "start_ns"));
      for (const RunNode& child : node.children) lay(child);
      placeUpTo(SpanAt(last, "outputs", 1), SpanAt(last, "faults", 1), SpanAt(last, "stray_accesses", 1));
      const size_t end = Add(U64(last, "end_ns"));
      size_t count = 0;  // a record may stand for several runs alike already
      for (size_t m : node.members) count += runs[m].contains("repeats") ? U64(runs[m], "repeats") : 1;
      const std::string kind = Str(first, "kind"), trigger = Str(first, "trigger");
      const std::string what = kind == "entry"          ? "entry point"
                               : kind == "notification" ? "notification"
                                                        : "component call";
      const bool halted = last.value("halted", false);
      std::string title = Str(first, "agent") + ": " + what + (trigger.empty() ? "" : " (" + trigger + ")") + " at " +
                          TplName(static_cast<unsigned>(U64(first, "tpl"))) + ", " +
                          (count > 1 ? std::to_string(count) + " runs alike from " : std::string()) +
                          VirtualTimeText(U64(first, "start_ns")) + " to " + VirtualTimeText(U64(last, "end_ns")) +
                          ", in " + phaseName + (halted ? "; the boot halted in it" : "");
      std::string label = count > 1                ? "\u00D7" + std::to_string(count)
                          : kind == "entry"        ? "entry"
                          : kind == "notification" ? (trigger.empty() ? "notification" : trigger)
                                                   : "";
      bars_.push_back({Lane(Str(first, "agent")), begin, end, U64(first, "depth"), kind, label, title, halted});
    };
    for (const RunNode& root : roots) lay(root);
    placeUpTo(SIZE_MAX, SIZE_MAX, SIZE_MAX);
  }

  void Place() {
    if (entries_.empty()) return;
    const uint64_t span = entries_.back().timeNs - entries_.front().timeNs;
    // When no time passed the scale is 0, which avoids a division by zero and leaves an axis of
    // plain steps.
    const double scale = span ? kTimeWidth / static_cast<double>(span) : 0;
    double x = kStep / 2;
    for (size_t i = 0; i < entries_.size(); ++i) {
      // A step moves by a fixed advance plus its share of the time. In a boot of 1 ms, a gap of
      // 250 us between two ordinary steps gives 7 + 0.25 * 640 = 167 px. Either neighbour being a
      // mark widens the fixed part.
      if (i)
        x += (entries_[i].mark || entries_[i - 1].mark ? kMarkStep : kStep) +
             scale * static_cast<double>(entries_[i].timeNs - entries_[i - 1].timeNs);
      entries_[i].x = x;
    }
  }

  double X(size_t entry) const { return kLabelWidth + entries_[entry].x; }

  // Where everything goes: the widths and heights the content needs, the rows of the POST
  // values, the lines of the fault texts.
  struct Layout {
    double plotWidth = 0, width = 0, height = 0;
    double postTop = 0, lanesTop = 0, lanesBottom = 0, axisBottom = 0, legendBottom = 0;
    std::vector<double> phaseLabelX;  // where each phase's name starts, leaning right of its band
    std::vector<double> rowEnd;       // the right end of the last POST value in each row
    std::vector<size_t> tickRow;      // each POST tick's row, SIZE_MAX for a tick without its value
    std::vector<std::vector<std::string>> faultLines;
  };

  Layout Measure() const {
    Layout l;
    l.plotWidth = entries_.empty() ? 400 : entries_.back().x + kStep / 2;
    // Phase names lean to the right of their bands: the last one sets the width as well.
    l.width = kLabelWidth + l.plotWidth + kRightMargin;
    for (const Band& b : bands_) {
      const double centre = (X(b.begin) + X(b.end)) / 2;
      const double lx = std::max(centre, l.phaseLabelX.empty() ? -1e9 : l.phaseLabelX.back() + 15);
      l.phaseLabelX.push_back(lx);
      l.width = std::max(l.width, lx + kSlant * b.name.size() * kCharWidth + 12);
    }

    // POST values in rows, so that neighbours do not write over each other.
    for (const Tick& t : ticks_) {
      const double x = X(t.entry) - t.value.size() * kCharWidth / 2;
      size_t row = 0;
      while (row < l.rowEnd.size() && l.rowEnd[row] > x - 4) ++row;
      if (row == kPostRows) {  // no room: the tick without its value (its title still has it)
        l.tickRow.push_back(SIZE_MAX);
        continue;
      }
      if (row == l.rowEnd.size()) l.rowEnd.push_back(0);
      l.rowEnd[row] = x + t.value.size() * kCharWidth;
      l.tickRow.push_back(row);
    }
    l.postTop = kHeaderHeight;
    const double postHeight = 12 + kPostRowHeight * std::max<size_t>(l.rowEnd.size(), 1) + 8;
    l.lanesTop = l.postTop + postHeight;
    l.lanesBottom = l.lanesTop + kLaneHeight * static_cast<double>(lanes_.size());
    l.axisBottom = l.lanesBottom + 44;
    l.legendBottom = l.axisBottom + 26;

    const size_t faultWidth = static_cast<size_t>(std::max(40.0, (l.width - 60) / kCharWidth));
    for (const Mark& m : marks_) l.faultLines.push_back(Wrap(m.text, faultWidth));
    l.height = l.legendBottom + 12;
    if (!marks_.empty()) {
      l.height += kLineHeight + 4;
      for (const auto& lines : l.faultLines) l.height += kLineHeight * static_cast<double>(lines.size());
    }
    l.height += 8;
    return l;
  }

  std::string Draw() const {
    const Layout l = Measure();
    std::ostringstream svg;
    DrawHeader(svg, l);
    DrawPhases(svg, l);
    DrawLanes(svg, l);
    DrawRuns(svg, l);
    DrawPostCodes(svg, l);
    DrawFaults(svg, l);
    DrawAxis(svg, l);
    DrawLegend(svg, l);
    DrawFaultList(svg, l);
    svg << "</svg>\n";
    return svg.str();
  }

  // The picture's frame, title and heading.
  void DrawHeader(std::ostringstream& svg, const Layout& l) const {
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" class=\"boot-chart\" width=\""
        << SvgNumber(l.width) << "\" height=\"" << SvgNumber(l.height) << "\" viewBox=\"0 0 " << SvgNumber(l.width)
        << " " << SvgNumber(l.height) << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg << "<title>Boot chart: board " << MarkupText(Str(report_, "board")) << ", boot "
        << (report_.contains("boot") ? report_["boot"].dump() : "?") << "</title>\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg << "<text x=\"10\" y=\"20\" font-size=\"15\" font-weight=\"bold\">Boot of board \""
        << MarkupText(Str(report_, "board")) << "\": " << MarkupText(Str(report_, "board_description")) << "</text>\n";
  }

  // Phase bands and their names.
  void DrawPhases(std::ostringstream& svg, const Layout& l) const {
    svg << "<g class=\"phases\">\n";
    for (size_t i = 0; i < bands_.size(); ++i) {
      const Band& b = bands_[i];
      const double x0 = X(b.begin) - kStep / 2, x1 = X(b.end) + kStep / 2;
      svg << "<rect class=\"phase\" x=\"" << SvgNumber(x0) << "\" y=\"" << SvgNumber(l.postTop) << "\" width=\""
          << SvgNumber(x1 - x0) << "\" height=\"" << SvgNumber(l.lanesBottom - l.postTop) << "\" fill=\""
          << (i % 2 ? "#e8edf5" : "#f5f7fb") << "\"><title>" << MarkupText(b.name) << ": " << VirtualTimeText(b.startNs)
          << " to " << VirtualTimeText(b.endNs) << "</title></rect>\n";
      const double lx = l.phaseLabelX[i];
      svg << "<text class=\"phase-name\" x=\"" << SvgNumber(lx) << "\" y=\"" << SvgNumber(l.postTop - 6)
          << "\" transform=\"rotate(-40 " << SvgNumber(lx) << " " << SvgNumber(l.postTop - 6) << ")\">"
          << MarkupText(b.name) << "</text>\n";
    }
    svg << "</g>\n";
  }

  // One lane per agent, POST codes on top.
  void DrawLanes(std::ostringstream& svg, const Layout& l) const {
    svg << "<g class=\"lanes\">\n";
    svg << "<text x=\"10\" y=\"" << SvgNumber(l.postTop + 16)
        << "\" font-weight=\"bold\">POST codes (port 0x80)</text>\n";
    for (size_t i = 0; i < lanes_.size(); ++i) {
      const double y = l.lanesTop + kLaneHeight * static_cast<double>(i);
      svg << "<line x1=\"0\" x2=\"" << SvgNumber(l.width) << "\" y1=\"" << SvgNumber(y) << "\" y2=\"" << SvgNumber(y)
          << "\" stroke=\"#c5cbd6\" stroke-width=\"0.6\"/>\n";
      svg << "<text class=\"lane\" x=\"10\" y=\"" << SvgNumber(y + 17) << "\">" << MarkupText(Shorten(lanes_[i], 28))
          << "<title>" << MarkupText(lanes_[i]) << "</title></text>\n";
    }
    svg << "<line x1=\"0\" x2=\"" << SvgNumber(l.width) << "\" y1=\"" << SvgNumber(l.lanesBottom) << "\" y2=\""
        << SvgNumber(l.lanesBottom) << "\" stroke=\"#c5cbd6\" stroke-width=\"0.6\"/>\n";
    svg << "</g>\n";
  }

  // Runs, outer ones first so that a run nested in another is drawn on it.
  void DrawRuns(std::ostringstream& svg, const Layout& l) const {
    std::vector<const Bar*> order;
    for (const Bar& b : bars_) order.push_back(&b);
    std::stable_sort(order.begin(), order.end(), [](const Bar* a, const Bar* b) { return a->depth < b->depth; });
    svg << "<g class=\"runs\">\n";
    for (const Bar* b : order) {
      const double h = b->depth == 0 ? 16 : b->depth == 1 ? 10 : 6;
      const double y = l.lanesTop + kLaneHeight * static_cast<double>(b->lane) + (kLaneHeight - h) / 2;
      const double x0 = X(b->begin), w = std::max(2.0, X(b->end) - x0);
      svg << "<rect class=\"run " << b->kind << "\" x=\"" << SvgNumber(x0) << "\" y=\"" << SvgNumber(y) << "\" width=\""
          << SvgNumber(w) << "\" height=\"" << SvgNumber(h) << "\" rx=\"2\" fill=\"" << KindColour(b->kind)
          << "\" fill-opacity=\"" << (b->depth ? "0.85" : "1") << "\""
          << (b->halted ? " stroke=\"#c62828\" stroke-width=\"2\"" : "") << "><title>" << MarkupText(b->title)
          << "</title></rect>\n";
      const bool holdsOthers = std::any_of(bars_.begin(), bars_.end(), [&](const Bar& o) {
        return &o != b && o.lane == b->lane && o.begin >= b->begin && o.end <= b->end;
      });
      if (b->depth == 0 && !holdsOthers && !b->label.empty() && w > b->label.size() * kCharWidth + 8)
        svg << "<text x=\"" << SvgNumber(x0 + 4) << "\" y=\"" << SvgNumber(y + 12)
            << "\" font-size=\"11\" fill=\"#ffffff\">" << MarkupText(b->label) << "</text>\n";
    }
    svg << "</g>\n";
  }

  // POST codes: a tick per write to port 0x80, its value in its row.
  void DrawPostCodes(std::ostringstream& svg, const Layout& l) const {
    svg << "<g class=\"post-codes\" font-family=\"monospace\" font-size=\"11\">\n";
    for (size_t i = 0; i < ticks_.size(); ++i) {
      const Tick& t = ticks_[i];
      const double x = X(t.entry);
      const bool labelled = l.tickRow[i] != SIZE_MAX;
      const double ty =
          l.postTop + 12 + kPostRowHeight * static_cast<double>(labelled ? l.tickRow[i] + 1 : l.rowEnd.size()) - 3;
      svg << "<g class=\"post-code\"><title>" << MarkupText(t.title) << "</title>";
      svg << "<line x1=\"" << SvgNumber(x) << "\" x2=\"" << SvgNumber(x) << "\" y1=\"" << SvgNumber(ty + 3)
          << "\" y2=\"" << SvgNumber(l.lanesTop) << "\" stroke=\"" << kPostColour << "\" stroke-width=\"1.5\"/>";
      if (labelled)
        svg << "<text x=\"" << SvgNumber(x) << "\" y=\"" << SvgNumber(ty) << "\" text-anchor=\"middle\" fill=\""
            << kPostColour << "\">" << MarkupText(t.value) << "</text>";
      if (t.lane != SIZE_MAX) {
        const double ly = l.lanesTop + kLaneHeight * static_cast<double>(t.lane);
        svg << "<line x1=\"" << SvgNumber(x) << "\" x2=\"" << SvgNumber(x) << "\" y1=\"" << SvgNumber(ly + 1)
            << "\" y2=\"" << SvgNumber(ly + kLaneHeight - 1) << "\" stroke=\"" << kPostColour
            << "\" stroke-width=\"1.5\" stroke-dasharray=\"2 2\"/>";
      }
      svg << "</g>\n";
    }
    svg << "</g>\n";
  }

  // Faults: a numbered mark on the lane of whoever caused it.
  void DrawFaults(std::ostringstream& svg, const Layout& l) const {
    svg << "<g class=\"faults\">\n";
    for (size_t i = 0; i < marks_.size(); ++i) {
      const Mark& m = marks_[i];
      const double x = X(m.entry), y = l.lanesTop + kLaneHeight * static_cast<double>(m.lane) + kLaneHeight / 2;
      svg << "<g class=\"fault\"><title>" << MarkupText(m.text) << "</title><circle cx=\"" << SvgNumber(x) << "\" cy=\""
          << SvgNumber(y) << "\" r=\"8\" fill=\"" << kFaultColour
          << "\" stroke=\"#ffffff\" stroke-width=\"1\"/><text x=\"" << SvgNumber(x) << "\" y=\"" << SvgNumber(y + 4)
          << "\" text-anchor=\"middle\" font-size=\"10\" font-weight=\"bold\" fill=\"#ffffff\">" << i + 1
          << "</text></g>\n";
    }
    svg << "</g>\n";
  }

  // The time axis: phase boundaries with their virtual times, where there is room for them.
  void DrawAxis(std::ostringstream& svg, const Layout& l) const {
    svg << "<g class=\"axis\" font-size=\"11\">\n";
    svg << "<line x1=\"" << SvgNumber(kLabelWidth) << "\" x2=\"" << SvgNumber(kLabelWidth + l.plotWidth) << "\" y1=\""
        << SvgNumber(l.lanesBottom + 6) << "\" y2=\"" << SvgNumber(l.lanesBottom + 6) << "\" stroke=\"#455a64\"/>\n";
    double lastTick = -1e9;
    uint64_t lastTime = UINT64_MAX;
    for (const Band& b : bands_) {
      for (size_t e : {b.begin, b.end}) {
        const double x = X(e);
        const uint64_t t = entries_[e].timeNs;
        if (t == lastTime || x - lastTick < 64) continue;
        lastTick = x, lastTime = t;
        svg << "<line x1=\"" << SvgNumber(x) << "\" x2=\"" << SvgNumber(x) << "\" y1=\"" << SvgNumber(l.lanesBottom + 2)
            << "\" y2=\"" << SvgNumber(l.lanesBottom + 10) << "\" stroke=\"#455a64\"/><text x=\"" << SvgNumber(x)
            << "\" y=\"" << SvgNumber(l.lanesBottom + 22) << "\" text-anchor=\"middle\">" << VirtualTimeText(t)
            << "</text>\n";
      }
    }
    // Round times in between, where virtual time passed.
    if (!entries_.empty() && entries_.back().timeNs > entries_.front().timeNs) {
      const uint64_t span = entries_.back().timeNs - entries_.front().timeNs;
      const uint64_t step = [span] {  // 1, 2 or 5 times a power of ten: ten ticks at most
        for (uint64_t unit = 1;; unit *= 10)
          for (uint64_t m : {1, 2, 5})
            if (span / (m * unit) <= 10) return m * unit;
      }();
      std::vector<double> taken;
      for (const Band& b : bands_) taken.push_back(X(b.begin)), taken.push_back(X(b.end));
      for (uint64_t t = (entries_.front().timeNs / step + 1) * step; t < entries_.back().timeNs; t += step) {
        size_t i = 1;
        while (i < entries_.size() && entries_[i].timeNs < t) ++i;
        if (i >= entries_.size()) break;
        const Entry& a = entries_[i - 1];
        const Entry& b = entries_[i];
        const double x = kLabelWidth + a.x +
                         (b.x - a.x) * static_cast<double>(t - a.timeNs) /
                             static_cast<double>(std::max<uint64_t>(b.timeNs - a.timeNs, 1));
        if (std::any_of(taken.begin(), taken.end(), [&](double o) { return std::abs(o - x) < 56; })) continue;
        taken.push_back(x);
        svg << "<line x1=\"" << SvgNumber(x) << "\" x2=\"" << SvgNumber(x) << "\" y1=\"" << SvgNumber(l.lanesBottom + 3)
            << "\" y2=\"" << SvgNumber(l.lanesBottom + 9) << "\" stroke=\"#90a4ae\"/><text x=\"" << SvgNumber(x)
            << "\" y=\"" << SvgNumber(l.lanesBottom + 22) << "\" text-anchor=\"middle\" fill=\"#78909c\">"
            << VirtualTimeText(t) << "</text>\n";
      }
    }
    svg << "<text x=\"" << SvgNumber(kLabelWidth) << "\" y=\"" << SvgNumber(l.lanesBottom + 38)
        << "\" fill=\"#455a64\">virtual time; every step of the boot moves on by " << SvgNumber(kStep)
        << " px at least, so that what took no time still shows in its order</text>\n";
    svg << "</g>\n";
  }

  // Legend.
  void DrawLegend(std::ostringstream& svg, const Layout& l) const {
    svg << "<g class=\"legend\" font-size=\"11\">\n";
    double lx = 10;
    const double ly = l.axisBottom + 6;
    auto key = [&](const std::string& swatch, const std::string& text) {
      svg << swatch << "<text x=\"" << SvgNumber(lx + 18) << "\" y=\"" << SvgNumber(ly + 10) << "\">"
          << MarkupText(text) << "</text>\n";
      lx += 18 + text.size() * kCharWidth + 20;
    };
    auto box = [&](const char* colour) {
      return "<rect x=\"" + SvgNumber(lx) + "\" y=\"" + SvgNumber(ly) +
             "\" width=\"14\" height=\"12\" rx=\"2\" fill=\"" + colour + "\"/>";
    };
    key(box(KindColour("entry")), "entry point");
    key(box(KindColour("notification")), "notification");
    key(box(KindColour("component")), "component call (emulated component acting)");
    key("<line x1=\"" + SvgNumber(lx + 7) + "\" x2=\"" + SvgNumber(lx + 7) + "\" y1=\"" + SvgNumber(ly - 1) +
            "\" y2=\"" + SvgNumber(ly + 13) + "\" stroke=\"" + kPostColour + "\" stroke-width=\"1.5\"/>",
        "POST code");
    key("<circle cx=\"" + SvgNumber(lx + 7) + "\" cy=\"" + SvgNumber(ly + 6) + "\" r=\"6\" fill=\"" + kFaultColour +
            "\"/>",
        "driver fault, or where a driver halted or reset the board");
    svg << "</g>\n";
  }

  // The faults' text, numbered as their marks.
  void DrawFaultList(std::ostringstream& svg, const Layout& l) const {
    svg << "<g class=\"fault-list\" fill=\"" << kFaultColour << "\">\n";
    double y = l.legendBottom + 12;
    if (!marks_.empty()) {
      svg << "<text x=\"10\" y=\"" << SvgNumber(y + 4) << "\" font-weight=\"bold\">Marked in red</text>\n";
      y += kLineHeight + 4;
      for (size_t i = 0; i < marks_.size(); ++i)
        for (size_t line = 0; line < l.faultLines[i].size(); ++line, y += kLineHeight)
          svg << "<text class=\"fault-text\" x=\"" << (line ? 38 : 10) << "\" y=\"" << SvgNumber(y) << "\">"
              << (line ? "" : std::to_string(i + 1) + "  ") << MarkupText(l.faultLines[i][line]) << "</text>\n";
    }
    svg << "</g>\n";
  }

  const json& report_;
  std::vector<std::string> lanes_;
  // Grows throughout Lay, which is why the other lists hold indices into it and not pointers.
  std::vector<Entry> entries_;
  std::vector<Bar> bars_;
  std::vector<Tick> ticks_;
  std::vector<Mark> marks_;
  std::vector<Band> bands_;
};

}  // namespace

std::string RenderBootChart(const json& report) { return Chart(report).Render(); }

}  // namespace emu
