// The memory picture as a reader sees it: one bar per distinct MTRR state with the processors that
// have it, coloured by effective type, the marked places where the board has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/report/memory_picture.h"
#include "tests/scenario/report_boards.h"
#include "tests/scenario/xml_document.h"

namespace {

using nlohmann::json;
using scenario::XmlDocument;

struct Range {
  double x0, x1;
  std::string type, title;
};

// The bars, each with its label and its ranges left to right.
struct Bar {
  std::string label;
  std::vector<Range> ranges;
};

std::vector<Bar> Bars(const XmlDocument& doc) {
  std::vector<Bar> bars;
  for (xmlNodePtr g : doc.Nodes("//svg:g[@class='mtrr-state']")) {
    Bar bar;
    for (xmlNodePtr n = g->children; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      const std::string cls = XmlDocument::Attribute(n, "class");
      if (cls == "state-label") bar.label = XmlDocument::Text(n);
      if (cls.rfind("range ", 0) == 0) {
        const double x = XmlDocument::Number(n, "x");
        bar.ranges.push_back({x, x + XmlDocument::Number(n, "width"), cls.substr(6), XmlDocument::Text(n)});
      }
    }
    // Narrow ranges are drawn last, on top of their neighbours: left to right is by position.
    std::stable_sort(bar.ranges.begin(), bar.ranges.end(), [](const Range& a, const Range& b) { return a.x0 < b.x0; });
    bars.push_back(bar);
  }
  return bars;
}

// The marker whose name begins with `name`: its left edge, or -1 when there is none.
double MarkerAt(const XmlDocument& doc, const std::string& name) {
  for (xmlNodePtr g : doc.Nodes("//svg:g[@class='marker']"))
    for (xmlNodePtr n = g->children; n != nullptr; n = n->next)
      if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "line") &&
          XmlDocument::Text(g).find(name) != std::string::npos)
        return XmlDocument::Number(n, "x1");
  return -1;
}

const Range* RangeAt(const Bar& bar, double x) {
  for (const Range& r : bar.ranges)
    if (x >= r.x0 - 0.01 && x <= r.x1 + 0.01) return &r;
  return nullptr;
}

XmlDocument* Picture(const emu::Board& board, json* report = nullptr) {
  json r = scenario::BootReport(board);
  if (report) *report = r;
  return new XmlDocument(emu::RenderMemoryPicture(r["sections"]["MTRRs"]));
}

TEST(MemoryPicture, DefaultBoardBeforeAndAfterTheReadyToBootUpdate) {
  std::unique_ptr<XmlDocument> doc(Picture(emu::DefaultBoard()));
  ASSERT_TRUE(doc->WellFormed()) << doc->Errors();
  for (const char* element : {"script", "foreignObject", "image", "use", "style"})
    EXPECT_TRUE(doc->Nodes(std::string("//*[local-name()='") + element + "']").empty()) << element;
  EXPECT_TRUE(doc->Nodes("//@*[local-name()='href']").empty());

  const auto bars = Bars(*doc);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].label, "at the start of ready to boot: processors 0-15");
  EXPECT_EQ(bars[1].label, "after the boot: processors 0-15");

  // Each bar covers the address space from its left end to its right end, range after range.
  for (const Bar& bar : bars) {
    ASSERT_FALSE(bar.ranges.empty());
    EXPECT_EQ(bar.ranges.front().title.rfind("[0x0, ", 0), 0u) << bar.ranges.front().title;
    EXPECT_NE(bar.ranges.back().title.find(", 0x8000000000)"), std::string::npos) << bar.ranges.back().title;
    for (size_t i = 1; i < bar.ranges.size(); ++i) EXPECT_LE(bar.ranges[i - 1].x0, bar.ranges[i].x0) << bar.label;
    for (size_t i = 1; i < bar.ranges.size(); ++i) EXPECT_NE(bar.ranges[i - 1].type, bar.ranges[i].type);
  }

  // The marked places, and what the update did there: the flash window WP, then UC; the aperture
  // WC, then UC; WB reaches past the top of upper usable DRAM after the boot, UC before.
  const double flash = MarkerAt(*doc, "flash window");
  const double aperture = MarkerAt(*doc, "graphics aperture 0x4000000000 (256 MiB)");
  const double top = MarkerAt(*doc, "top of upper usable DRAM 0x480000000 (18 GiB)");
  ASSERT_GT(flash, 0);
  ASSERT_GT(aperture, 0);
  ASSERT_GT(top, 0);
  EXPECT_LT(flash, top);
  EXPECT_LT(top, aperture);
  struct Row {
    double x;
    const char* before;
    const char* after;
  } rows[] = {{flash + 1, "WP", "UC"}, {aperture + 1, "WC", "UC"}, {top - 2, "UC", "WB"}};
  for (const Row& row : rows) {
    const Range* before = RangeAt(bars[0], row.x);
    const Range* after = RangeAt(bars[1], row.x);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(before->type, row.before) << before->title;
    EXPECT_EQ(after->type, row.after) << after->title;
  }

  // The legend names every type the bars use (and the usual five).
  const auto legend = doc->Texts("//svg:g[@class='mtrr-legend']/svg:text");
  for (const char* key :
       {"UC uncacheable", "WC write-combining", "WT write-through", "WP write-protected", "WB write-back"})
    EXPECT_NE(std::find(legend.begin(), legend.end(), key), legend.end()) << key;
  const auto segments = doc->Texts("//svg:text[@class='segment']");
  EXPECT_EQ(segments, (std::vector<std::string>{"first MiB (linear)", "1 MiB to 4 GiB (linear)",
                                                "4 GiB to 512 GiB (logarithmic)"}));
}

TEST(MemoryPicture, ChangesWithTheBoard) {
  {
    SCOPED_TRACE("no graphics aperture");
    std::unique_ptr<XmlDocument> doc(Picture(scenario::NoApertureBoard()));
    ASSERT_TRUE(doc->WellFormed()) << doc->Errors();
    EXPECT_LT(MarkerAt(*doc, "graphics aperture"), 0);
    EXPECT_GT(MarkerAt(*doc, "flash window"), 0);
    for (const Bar& bar : Bars(*doc))
      for (const Range& r : bar.ranges) EXPECT_NE(r.type, "WC") << bar.label << ": " << r.title;
  }
  {
    SCOPED_TRACE("four processors");
    std::unique_ptr<XmlDocument> doc(Picture(scenario::FourProcessorBoard()));
    ASSERT_TRUE(doc->WellFormed()) << doc->Errors();
    const auto bars = Bars(*doc);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].label, "at the start of ready to boot: processors 0-3");
    EXPECT_EQ(bars[1].label, "after the boot: processors 0-3");
    EXPECT_NE(doc->Texts("//svg:text")[1].find("4 processors"), std::string::npos);
  }
  {
    SCOPED_TRACE("one processor left without the flash window's MTRR; the update writes all alike");
    emu::Board board = emu::DefaultBoard();
    emu::MtrrBoardConfig* config = emu::MtrrConfig(board);
    config->processorMtrrs[2] = config->mtrrs;
    config->processorMtrrs[2].variable[1] = {0, 0};
    std::unique_ptr<XmlDocument> doc(Picture(board));
    ASSERT_TRUE(doc->WellFormed()) << doc->Errors();
    const auto bars = Bars(*doc);
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].label, "at the start of ready to boot: processors 0-1, 3-15");
    EXPECT_EQ(bars[1].label, "at the start of ready to boot: processor 2");
    EXPECT_EQ(bars[2].label, "after the boot: processors 0-15");
    const double flash = MarkerAt(*doc, "flash window");
    EXPECT_EQ(RangeAt(bars[0], flash + 1)->type, "WP");
    EXPECT_EQ(RangeAt(bars[1], flash + 1)->type, "UC");
  }
}

TEST(MemoryPicture, AStateTheBootLeftAloneIsOneBarForBoth) {
  // A section without snapshots (ready to boot never reached) gives a picture that says so.
  std::unique_ptr<XmlDocument> none(new XmlDocument(emu::RenderMemoryPicture(json::object())));
  ASSERT_TRUE(none->WellFormed()) << none->Errors();
  EXPECT_NE(XmlDocument::Text(none->Root()).find("No MTRR state was recorded"), std::string::npos);

  // A section whose two snapshots are equal: one bar says both.
  json report = scenario::BootReport(emu::DefaultBoard());
  json section = report["sections"]["MTRRs"];
  section["afterBoot"] = section["atReadyToBoot"];
  XmlDocument doc(emu::RenderMemoryPicture(section));
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  const auto bars = Bars(doc);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].label, "at the start of ready to boot and after the boot: processors 0-15");
}

}  // namespace
