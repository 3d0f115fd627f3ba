#include "platform/report/memory_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/markup_text.h"
#include "platform/text/text_format.h"

namespace emu {

namespace {

using nlohmann::json;

constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
constexpr uint64_t k4GiB = 4 * kGiB;

constexpr double kWidth = 1100;
// Leaves 20 px free on each side, so the bars are 1060 px wide.
constexpr double kLeft = 20, kBarWidth = kWidth - 40;
constexpr double kBarHeight = 30;
constexpr double kMinRangeWidth = 6;  // a range narrower than this is drawn this wide
// An estimated average width of a character in px. No font is measured here, so every decision
// about whether a text fits rests on this estimate.
constexpr double kCharWidth = 6.7;

struct TypeStyle {
  const char* name;
  const char* colour;
  const char* meaning;
};
constexpr TypeStyle kTypes[] = {
    {"UC", "#9e9e9e", "uncacheable"},         {"WC", "#fb8c00", "write-combining"},
    {"WT", "#29b6f6", "write-through"},       {"WP", "#8e24aa", "write-protected"},
    {"WB", "#43a047", "write-back"},          {"undefined", "#d32f2f", "overlapping MTRRs, undefined"},
    {"reserved", "#6d4c41", "reserved type"},
};

// A type name that is not in the table gets the style of "reserved".
const TypeStyle& StyleOf(const std::string& type) {
  for (const TypeStyle& t : kTypes)
    if (type == t.name) return t;
  return kTypes[6];
}

// Reads an address that the section holds as a hexadecimal string, with or without 0x. A missing
// key, a value that is not a string and a string that does not parse all give 0, so a caller
// cannot tell these from a real address 0.
uint64_t Address(const json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return 0;
  try {
    return std::stoull(j[key].get<std::string>(), nullptr, 16);
  } catch (...) {
    return 0;
  }
}

// "16 MiB", "256 GiB", "4 KiB".
std::string SizeText(uint64_t size) {
  static const std::pair<uint64_t, const char*> kUnits[] = {
      {1ull << 40, "TiB"}, {kGiB, "GiB"}, {kMiB, "MiB"}, {1ull << 10, "KiB"}};
  // Looks for the largest unit that divides the size exactly, so 1.5 GiB comes out as "1536 MiB"
  // and not as a rounded figure.
  for (const auto& [unit, name] : kUnits)
    if (size >= unit && size % unit == 0) return std::to_string(size / unit) + " " + name;
  // Reached when the size is not a whole number of KiB. The largest unit that fits is then used
  // with two decimals: 1536 bytes give "1.50 KiB". Sizes below 1 KiB fall through to plain bytes.
  for (const auto& [unit, name] : kUnits)
    if (size >= unit) {
      char b[32];
      std::snprintf(b, sizeof b, "%.2f %s", static_cast<double>(size) / static_cast<double>(unit), name);
      return b;
    }
  return std::to_string(size) + " bytes";
}

std::string HexText(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// One bar: a distinct MTRR state and who has it.
struct State {
  std::string when;  // "at the start of ready to boot", "after the boot", or both
  std::vector<size_t> processors;
  // This pointer and the next one point into the section's JSON and own nothing, so the section
  // must outlive the states and stay unmodified.
  const json* registers;
  const json* map;
};

// The piecewise axis: [0, 1 MiB) and [1 MiB, 4 GiB) linear, [4 GiB, top) logarithmic.
class Axis {
 public:
  explicit Axis(uint64_t top) : top_(std::max(top, k4GiB * 2)) {}
  double X(uint64_t address) const {
    const double a = static_cast<double>(std::min(address, top_));
    if (address <= kMiB) return kLeft + kFirst * a / kMiB;
    if (address <= k4GiB) return kLeft + kFirst + kBelow4G * (a - kMiB) / static_cast<double>(k4GiB - kMiB);
    return kLeft + kFirst + kBelow4G + kAbove4G * (std::log2(a) - 32) / (std::log2(static_cast<double>(top_)) - 32);
  }
  uint64_t Top() const { return top_; }
  static constexpr double kFirst = kBarWidth * 0.2, kBelow4G = kBarWidth * 0.38, kAbove4G = kBarWidth * 0.42;

 private:
  uint64_t top_;
};

// A place marked across all bars, either a range with an exclusive end or a single address.
struct Marker {
  std::string label;
  uint64_t base, end;  // end == base: a single address
};

std::vector<State> States(const json& section) {
  std::vector<State> states;
  for (const char* key : {"atReadyToBoot", "afterBoot"}) {
    if (!section.contains(key) || !section[key].value("taken", false)) continue;
    const std::string when = std::string(key) == "atReadyToBoot" ? "at the start of ready to boot" : "after the boot";
    // The report holds each distinct register set once, with the processors that hold it.
    std::vector<State> here;
    for (const auto& s : section[key]["states"])
      here.push_back({when, s["processors"].get<std::vector<size_t>>(), &s["registers"], &s["effectiveMap"]});
    for (State& s : here) {
      // Unchanged by the boot: one bar says so.
      auto earlier = std::find_if(states.begin(), states.end(), [&](const State& e) {
        return *e.registers == *s.registers && e.processors == s.processors;
      });
      if (earlier != states.end())
        earlier->when += " and " + s.when;
      else
        states.push_back(s);
    }
  }
  return states;
}

// The picture of one MTRR section: the distinct states, the axis, the marked places and where each
// part goes, then the parts drawn in order.
struct Picture {
  Picture(const json& given, std::vector<State> distinct)
      : section(given), states(std::move(distinct)), axis(TopOf(states)) {
    if (section.contains("flashWindow"))
      markers.push_back(
          {"flash window", Address(section["flashWindow"], "base"), Address(section["flashWindow"], "end")});
    if (section.contains("graphicsAperture")) {
      const uint64_t base = Address(section, "graphicsAperture");
      const uint64_t size = Address(section, "graphicsApertureSize");
      markers.push_back(
          {"graphics aperture " + HexText(base) + (size ? " (" + SizeText(size) + ")" : ""), base, base + size});
    }
    if (section.contains("topOfUpperMemory")) {
      const uint64_t t = Address(section, "topOfUpperMemory");
      markers.push_back({"top of upper usable DRAM " + HexText(t) + " (" + SizeText(t) + ")", t, t});
    }
    // Marker names in rows above the bars, so that neighbours do not write over each other.
    for (const Marker& m : markers) {
      const double x = axis.X(m.base), w = m.label.size() * kCharWidth;
      const double left = std::min(x, kWidth - 10 - w);
      size_t row = 0;
      while (row < rowEnd.size() && rowEnd[row] > left - 8) ++row;
      if (row == rowEnd.size()) rowEnd.push_back(0);
      rowEnd[row] = left + w;
      markerRow.push_back(row);
    }

    barsTop = markersTop + 16 * static_cast<double>(rowEnd.size()) + 10;
    barsBottom = barsTop + stateHeight * static_cast<double>(states.size());
    legendTop = barsBottom + 40;
    height = legendTop + 30;
  }

  static uint64_t TopOf(const std::vector<State>& states) {
    uint64_t top = 0;
    for (const State& s : states)
      for (const auto& r : *s.map) top = std::max(top, Address(r, "end"));
    return top;
  }

  // The frame, the title and what the picture covers.
  void DrawHeading() {
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" class=\"memory-picture\" width=\"" << kWidth
        << "\" height=\"" << SvgNumber(height) << "\" viewBox=\"0 0 " << kWidth << " " << SvgNumber(height)
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg << "<title>Effective memory types under the MTRRs</title>\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg << "<text x=\"10\" y=\"20\" font-size=\"15\" font-weight=\"bold\">Effective memory types under the MTRRs"
        << "</text>\n";
    std::string summary;
    if (section.contains("processorCount")) summary += section["processorCount"].dump() + " processors, ";
    if (section.contains("physicalAddressBits"))
      summary += section["physicalAddressBits"].dump() + "-bit physical addresses: ";
    svg << "<text x=\"10\" y=\"38\" fill=\"#455a64\">" << MarkupText(summary) << "the whole address space, "
        << MarkupText(SizeText(axis.Top())) << "; one bar for each distinct state</text>\n";
  }

  // Where a marked place lies and what it spans, behind the bars so that their colours stay true.
  void DrawMarkerSpans() {
    svg << "<g class=\"marker-spans\">\n";
    for (const Marker& m : markers) {
      const double x0 = axis.X(m.base), x1 = axis.X(m.end);
      if (x1 - x0 >= 1)
        svg << "<rect x=\"" << SvgNumber(x0) << "\" y=\"" << SvgNumber(barsTop) << "\" width=\"" << SvgNumber(x1 - x0)
            << "\" height=\"" << SvgNumber(barsBottom - barsTop) << "\" fill=\"#1a237e\" fill-opacity=\"0.12\"/>\n";
      svg << "<line x1=\"" << SvgNumber(x0) << "\" x2=\"" << SvgNumber(x0) << "\" y1=\"" << SvgNumber(barsTop)
          << "\" y2=\"" << SvgNumber(barsBottom)
          << "\" stroke=\"#1a237e\" stroke-width=\"1.2\" stroke-dasharray=\"4 2\"/>\n";
    }
    svg << "</g>\n";
  }

  // The bars, one for each distinct state; their boundary addresses go to `addresses`.
  void DrawBars() {
    for (size_t i = 0; i < states.size(); ++i) {
      const State& s = states[i];
      const double y = barsTop + stateHeight * static_cast<double>(i);
      const std::string who = (s.processors.size() == 1 ? "processor " : "processors ") + IndexList(s.processors);
      svg << "<g class=\"mtrr-state\">\n<text class=\"state-label\" x=\"" << kLeft << "\" y=\"" << SvgNumber(y + 14)
          << "\" font-weight=\"bold\">" << MarkupText(s.when) << ": " << MarkupText(who) << "</text>\n";
      const double barY = y + 20;
      std::vector<double> tickEnd(2, -1e9);
      std::ostringstream narrowRanges;
      for (const auto& r : *s.map) {
        const uint64_t base = Address(r, "base"), end = Address(r, "end");
        const std::string type = r.value("type", std::string("reserved"));
        double x0 = axis.X(base), x1 = axis.X(end);
        const bool narrow = x1 - x0 < kMinRangeWidth;
        if (narrow) {
          const double mid = (x0 + x1) / 2;
          x0 = mid - kMinRangeWidth / 2, x1 = mid + kMinRangeWidth / 2;
        }
        // A range drawn wider than it is goes on top of its neighbours, after them.
        (narrow ? narrowRanges : svg) << "<rect class=\"range " << MarkupText(type) << "\" x=\"" << SvgNumber(x0)
                                      << "\" y=\"" << SvgNumber(barY) << "\" width=\"" << SvgNumber(x1 - x0)
                                      << "\" height=\"" << kBarHeight << "\" fill=\"" << StyleOf(type).colour
                                      << "\"><title>[" << HexText(base) << ", " << HexText(end) << ") "
                                      << MarkupText(SizeText(end - base)) << " " << MarkupText(type)
                                      << "</title></rect>\n";
        if (x1 - x0 > type.size() * kCharWidth + 6)
          svg << "<text x=\"" << SvgNumber((x0 + x1) / 2) << "\" y=\"" << SvgNumber(barY + 19)
              << "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#ffffff\" font-weight=\"bold\">" << MarkupText(type)
              << "</text>\n";
        // The boundary's address below the bar, in one of two rows, where there is room.
        const std::string label = HexText(base);
        const double lx = axis.X(base), half = label.size() * kCharWidth / 2;
        for (size_t row = 0; row < 2; ++row)
          if (lx - half > tickEnd[row] + 4) {
            tickEnd[row] = lx + half;
            svg << "<line x1=\"" << SvgNumber(lx) << "\" x2=\"" << SvgNumber(lx) << "\" y1=\""
                << SvgNumber(barY + kBarHeight) << "\" y2=\"" << SvgNumber(barY + kBarHeight + 4 + 12 * row)
                << "\" stroke=\"#78909c\" stroke-width=\"0.8\"/>\n";
            // Written over the markers' lines, on a white outline of their own.
            addresses << "<text class=\"address\" x=\"" << SvgNumber(lx) << "\" y=\""
                      << SvgNumber(barY + kBarHeight + 13 + 12 * row)
                      << "\" text-anchor=\"middle\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\">"
                      << label << "</text>\n";
            break;
          }
      }
      svg << narrowRanges.str();
      svg << "<rect x=\"" << kLeft << "\" y=\"" << SvgNumber(barY) << "\" width=\"" << kBarWidth << "\" height=\""
          << kBarHeight << "\" fill=\"none\" stroke=\"#37474f\" stroke-width=\"0.8\"/>\n</g>\n";
    }
  }

  // Where the axis changes its scale.
  void DrawAxis() {
    svg << "<g class=\"axis\" font-size=\"11\" fill=\"#455a64\">\n";
    const double segments[][2] = {
        {axis.X(0), axis.X(kMiB)}, {axis.X(kMiB), axis.X(k4GiB)}, {axis.X(k4GiB), axis.X(axis.Top())}};
    const std::string names[] = {"first MiB (linear)", "1 MiB to 4 GiB (linear)",
                                 "4 GiB to " + SizeText(axis.Top()) + " (logarithmic)"};
    for (size_t i = 0; i < 3; ++i) {
      svg << "<line x1=\"" << SvgNumber(segments[i][0]) << "\" x2=\"" << SvgNumber(segments[i][0]) << "\" y1=\""
          << SvgNumber(barsTop) << "\" y2=\"" << SvgNumber(barsBottom + 8) << "\" stroke=\"#37474f\" stroke-width=\"1\""
          << " stroke-dasharray=\"1 3\"/>\n";
      svg << "<text class=\"segment\" x=\"" << SvgNumber((segments[i][0] + segments[i][1]) / 2) << "\" y=\""
          << SvgNumber(barsBottom + 20) << "\" text-anchor=\"middle\">" << MarkupText(names[i]) << "</text>\n";
    }
    svg << "<text x=\"" << kLeft << "\" y=\"" << SvgNumber(barsBottom + 34) << "\">ranges narrower than "
        << SvgNumber(kMinRangeWidth) << " px are drawn " << SvgNumber(kMinRangeWidth)
        << " px wide; hover a range for its bounds</text>\n";
    svg << "</g>\n";
  }

  // Marked places, across all bars.
  void DrawMarkers() {
    svg << "<g class=\"markers\" font-size=\"11\">\n";
    for (size_t i = 0; i < markers.size(); ++i) {
      const Marker& m = markers[i];
      const double x0 = axis.X(m.base);
      const double ly = markersTop + 12 + 16 * static_cast<double>(markerRow[i]);
      const double w = m.label.size() * kCharWidth;
      const double left = std::min(x0, kWidth - 10 - w);
      svg << "<g class=\"marker\"><title>" << MarkupText(m.label) << ": [" << HexText(m.base) << ", " << HexText(m.end)
          << ")</title>";
      // The line down to the first bar; between the bars it runs behind them (see marker-spans).
      svg << "<line x1=\"" << SvgNumber(x0) << "\" x2=\"" << SvgNumber(x0) << "\" y1=\"" << SvgNumber(ly + 3)
          << "\" y2=\"" << SvgNumber(barsTop + 20)
          << "\" stroke=\"#1a237e\" stroke-width=\"1.2\" stroke-dasharray=\"4 2\"/>";
      svg << "<text class=\"marker-name\" x=\"" << SvgNumber(left) << "\" y=\"" << SvgNumber(ly)
          << "\" fill=\"#1a237e\">" << MarkupText(m.label) << "</text></g>\n";
    }
    svg << "</g>\n";
  }

  // Legend: the memory types the picture uses.
  void DrawLegend() {
    svg << "<g class=\"mtrr-legend\" font-size=\"11\">\n";
    double lx = kLeft;
    for (const TypeStyle& t : kTypes) {
      bool used = std::string(t.name) != "undefined" && std::string(t.name) != "reserved";
      for (const State& s : states)
        for (const auto& r : *s.map) used = used || r.value("type", std::string()) == t.name;
      if (!used) continue;
      const std::string text = std::string(t.name) + " " + t.meaning;
      svg << "<rect x=\"" << SvgNumber(lx) << "\" y=\"" << SvgNumber(legendTop)
          << "\" width=\"16\" height=\"12\" fill=\"" << t.colour << "\"/><text class=\"legend-key\" x=\""
          << SvgNumber(lx + 20) << "\" y=\"" << SvgNumber(legendTop + 10) << "\">" << MarkupText(text) << "</text>\n";
      lx += 20 + text.size() * kCharWidth + 18;
    }
    svg << "</g>\n</svg>\n";
  }

  const json& section;
  std::vector<State> states;
  Axis axis;
  std::vector<Marker> markers;
  std::vector<double> rowEnd;     // the right end of the last marker name in each row
  std::vector<size_t> markerRow;  // each marker's row
  double markersTop = 50, barsTop = 0, barsBottom = 0, legendTop = 0, height = 0;
  static constexpr double stateHeight = 20 + kBarHeight + 34;  // a state's label, its bar and its addresses
  std::ostringstream svg;
  std::ostringstream addresses;  // written over the markers' lines, so drawn after them
};

}  // namespace

std::string RenderMemoryPicture(const json& section) {
  std::vector<State> states = section.is_object() ? States(section) : std::vector<State>{};
  if (states.empty()) {
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" class=\"memory-picture\" width=\"" << kWidth
        << "\" height=\"40\" viewBox=\"0 0 " << kWidth << " 40\" font-family=\"sans-serif\" font-size=\"12\">"
        << "<text x=\"10\" y=\"24\">No MTRR state was recorded on this boot.</text></svg>\n";
    return svg.str();
  }
  Picture picture(section, std::move(states));
  picture.DrawHeading();
  picture.DrawMarkerSpans();
  picture.DrawBars();
  picture.DrawAxis();
  picture.DrawMarkers();
  picture.svg << "<g class=\"addresses\" font-family=\"monospace\" font-size=\"10\" fill=\"#455a64\">\n"
              << picture.addresses.str() << "</g>\n";

  picture.DrawLegend();
  return picture.svg.str();
}

}  // namespace emu
