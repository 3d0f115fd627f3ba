// The report page and the boot chart as a person sees them: headless Chromium renders them, takes
// screenshots (kept in the build tree under screenshots/ for people to look at) and dumps the
// document it built, with every part unfolded and a measurement of every box written into it.
// Skipped, saying why, where Chromium is not installed (scripts/setup installs Debian's).
#include <gtest/gtest.h>

#include <libxml/HTMLparser.h>
#include <unistd.h>
#include <libxml/xpath.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/report/boot_chart.h"
#include "platform/report/report_page.h"
#include "tests/scenario/headless_chromium.h"
#include "tests/scenario/png_image.h"
#include "tests/scenario/report_boards.h"
#include "tests/scenario/report_samples.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using scenario::Colour;
using scenario::PngImage;

// Unfolds every part, then measures: a box whose content is wider than the box (a scroll box
// excepted: it holds wide tables on purpose), a page wider than the window, an SVG text outside its
// picture. What it finds goes into <pre id="layout-check"> as JSON, for --dump-dom to show.
const char kLayoutCheck[] = R"(<script>
(function () {
  document.querySelectorAll('details').forEach(function (d) { d.open = true; });
  var problems = [], scrollBoxes = 0;
  var name = function (e) {
    return e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.getAttribute('class') ? '.' + e.getAttribute('class') : '');
  };
  document.querySelectorAll('body *').forEach(function (e) {
    if (e.closest('svg')) return;
    var s = getComputedStyle(e);
    if (s.display === 'none' || s.display === 'inline' || s.display === 'contents') return;
    var over = e.scrollWidth - e.clientWidth;
    if (s.overflowX === 'auto' || s.overflowX === 'scroll') { if (over > 1) scrollBoxes++; return; }
    if (e.clientWidth > 0 && over > 1)
      problems.push(name(e) + ': content ' + e.scrollWidth + ' px wide in ' + e.clientWidth + ' px: ' + e.textContent.slice(0, 60));
  });
  if (document.documentElement.scrollWidth > window.innerWidth + 1)
    problems.push('page ' + document.documentElement.scrollWidth + ' px wide in a window of ' + window.innerWidth + ' px');
  document.querySelectorAll('svg').forEach(function (svg) {
    var box = svg.getBoundingClientRect();
    svg.querySelectorAll('text').forEach(function (t) {
      var r = t.getBoundingClientRect();
      if (r.width === 0) return;
      if (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1)
        problems.push('svg.' + svg.getAttribute('class') + ' text outside the picture: ' + t.textContent);
    });
  });
  var pre = document.createElement('pre');
  pre.id = 'layout-check';
  pre.textContent = JSON.stringify({problems: problems, scrollBoxes: scrollBoxes});
  document.body.appendChild(pre);
})();
</script>)";

class ChromiumView : public testing::Test {
 protected:
  void SetUp() override {
    chromium_ = scenario::FindChromium();
    if (chromium_.empty())
      GTEST_SKIP() << "chromium not found on the PATH (nor DXE_CHROMIUM): install Debian's chromium "
                      "(scripts/setup does) to render the report page";
    // A directory of this process's own: another run of the tests may be going on beside it.
    work_ = fs::path(testing::TempDir()) / ("chromium-" + std::to_string(getpid()) + "-" +
                                            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::error_code ec;
    fs::remove_all(work_, ec);
    fs::create_directories(work_);
    shots_ = fs::path(DXE_BUILD_DIR) / "screenshots";
    fs::create_directories(shots_);
  }

  void TearDown() override {
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }

  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  // A screenshot of `file` kept as screenshots/NAME.png.
  PngImage Screenshot(const fs::path& file, const std::string& name, int width, int height) {
    const fs::path png = shots_ / (name + ".png");
    fs::remove(png);
    const scenario::ChromiumRun run =
        scenario::RunChromium(chromium_, file, "--screenshot=" + png.string(), width, height, work_ / "run");
    EXPECT_TRUE(run.netLogRead);
    EXPECT_TRUE(run.fetched.empty()) << run.fetched.front();
    PngImage image;
    std::string error;
    EXPECT_TRUE(image.Read(scenario::ReadWholeFile(png), &error)) << png << ": " << error;
    return image;
  }

  // The page's document as Chromium built it, after the layout check ran in it.
  struct Dom {
    htmlDocPtr doc = nullptr;
    xmlXPathContextPtr xpath = nullptr;
    ~Dom() {
      if (xpath) xmlXPathFreeContext(xpath);
      if (doc) xmlFreeDoc(doc);
    }
    std::vector<std::string> Texts(const std::string& expression) const {
      std::vector<std::string> texts;
      xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST expression.c_str(), xpath);
      if (r && r->nodesetval)
        for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
          xmlChar* c = xmlNodeGetContent(r->nodesetval->nodeTab[i]);
          texts.push_back(c ? reinterpret_cast<const char*>(c) : "");
          xmlFree(c);
        }
      if (r) xmlXPathFreeObject(r);
      return texts;
    }
  };
  void DumpDom(const std::string& html, Dom* dom) {
    std::string checked = html;
    checked.insert(checked.rfind("</body>"), kLayoutCheck);
    const fs::path file = work_ / "checked.html";
    Write(file, checked);
    const scenario::ChromiumRun run = scenario::RunChromium(chromium_, file, "--dump-dom", 1280, 1000, work_ / "run");
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(run.netLogRead);
    EXPECT_TRUE(run.fetched.empty()) << run.fetched.front();
    // What the browser serialises is HTML, not XML: read it with libxml2's HTML parser.
    dom->doc = htmlReadMemory(run.out.data(), static_cast<int>(run.out.size()), "dom.html", "utf-8",
                              HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    ASSERT_NE(dom->doc, nullptr);
    dom->xpath = xmlXPathNewContext(dom->doc);
  }

  static void ExpectNothingOverflows(const Dom& dom) {
    const auto check = dom.Texts("//pre[@id='layout-check']");
    ASSERT_EQ(check.size(), 1u) << "the layout check did not run";
    const json result = json::parse(check[0]);
    EXPECT_TRUE(result["problems"].empty()) << result["problems"].dump(1);
  }

  std::string chromium_;
  fs::path work_, shots_;
};

struct Rendered {
  json report;
  std::string page, chart;
};
Rendered Render(const emu::Board& board) {
  emu::Platform platform(board);
  platform.Boot();
  Rendered r;
  r.report = scenario::Report(platform);
  r.page = emu::RenderReportPage(r.report, &platform.GetBoard());
  r.chart = emu::RenderBootChart(r.report);
  return r;
}

TEST_F(ChromiumView, DefaultBoardPageShowsEveryHeadingTheLegendAndNothingOverflows) {
  const Rendered r = Render(emu::DefaultBoard());
  Dom dom;
  ASSERT_NO_FATAL_FAILURE(DumpDom(r.page, &dom));
  ExpectNothingOverflows(dom);

  std::vector<std::string> expected = {"Boot chart", "Memory types under the MTRRs", "Drivers", "Phases",
                                       "Variables in the store"};
  const emu::Board board = emu::DefaultBoard();
  for (const auto& c : board.reports)
    if (r.report["sections"].contains(c.name))
      expected.push_back(emu::SectionHeading(c.name, r.report["sections"][c.name], &board));
  EXPECT_EQ(dom.Texts("/html/body/details/summary/h2"), expected);
  EXPECT_EQ(dom.Texts("//details[@id='phases']/details/summary/h3").size(), 8u);
  const auto legend = dom.Texts("//svg[@class='memory-picture']//g[@class='mtrr-legend']/text");
  EXPECT_EQ(legend, (std::vector<std::string>{"UC uncacheable", "WC write-combining", "WT write-through",
                                              "WP write-protected", "WB write-back"}));
  const auto markers = dom.Texts("//svg[@class='memory-picture']//text[@class='marker-name']");
  EXPECT_EQ(markers.size(), 3u);

  // The page as it opens: the header, the chart and the memory picture drawn in their colours.
  const fs::path file = work_ / "default.html";
  Write(file, r.page);
  const PngImage shot = Screenshot(file, "default-page", 1280, 1600);
  ASSERT_EQ(shot.Width(), 1280u);
  ASSERT_EQ(shot.Height(), 1600u);
  EXPECT_GT(shot.RowsWithContent(Colour("#ffffff")), 1600u / 2);
  for (const char* colour : {"#1f5fa8", "#2e8b57", "#8e7cc3",                         // entry, notification, component
                             "#43a047", "#9e9e9e", "#8e24aa", "#fb8c00", "#29b6f6"})  // WB UC WP WC, WT's legend key
    EXPECT_GT(shot.Count(Colour(colour)), 40u) << colour;
  EXPECT_LT(shot.Count(Colour("#c62828")), 60u) << "no fault marks on the default board, only the legend's key";
}

TEST_F(ChromiumView, TheChartOfAFaultyBootShowsItsFaultsInRed) {
  const Rendered faulty = Render(scenario::FaultBoard());
  const Rendered normal = Render(emu::DefaultBoard());
  Write(work_ / "faulty.svg", faulty.chart);
  Write(work_ / "default.svg", normal.chart);
  // The window as large as the picture.
  auto size = [](const std::string& svg, const char* attribute) {
    const size_t at = svg.find(std::string(attribute) + "=\"") + std::strlen(attribute) + 2;
    return static_cast<int>(std::stod(svg.substr(at, svg.find('"', at) - at))) + 1;
  };
  const PngImage bad =
      Screenshot(work_ / "faulty.svg", "fault-chart", size(faulty.chart, "width"), size(faulty.chart, "height"));
  const PngImage good =
      Screenshot(work_ / "default.svg", "default-chart", size(normal.chart, "width"), size(normal.chart, "height"));
  EXPECT_EQ(static_cast<int>(good.Width()), size(normal.chart, "width"));
  // Red is the legend's key on both; on the faulty boot's chart also three marks and their text.
  EXPECT_LT(good.Count(Colour("#c62828")), 150u);
  EXPECT_GT(bad.Count(Colour("#c62828")), good.Count(Colour("#c62828")) + 400);
  EXPECT_GT(good.Count(Colour("#1f5fa8")), 200u) << "the entry points' bars";
}

TEST_F(ChromiumView, ThePagesFollowTheBoard) {
  struct Row {
    const char* name;
    emu::Board board;
    std::vector<std::string> stateLabels;
    size_t markers;
  } rows[] = {
      {"four-processors",
       scenario::FourProcessorBoard(),
       {"at the start of ready to boot: processors 0-3", "after the boot: processors 0-3"},
       3},
      {"no-aperture",
       scenario::NoApertureBoard(),
       {"at the start of ready to boot: processors 0-15", "after the boot: processors 0-15"},
       2},
  };
  std::vector<size_t> writeCombining;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Rendered r = Render(row.board);
    Dom dom;
    ASSERT_NO_FATAL_FAILURE(DumpDom(r.page, &dom));
    ExpectNothingOverflows(dom);
    EXPECT_EQ(dom.Texts("//svg[@class='memory-picture']//text[@class='state-label']"), row.stateLabels);
    const auto markers = dom.Texts("//svg[@class='memory-picture']//text[@class='marker-name']");
    EXPECT_EQ(markers.size(), row.markers);
    for (const std::string& m : markers)
      if (row.markers == 2) EXPECT_EQ(m.find("graphics aperture"), std::string::npos) << m;
    const fs::path file = work_ / (std::string(row.name) + ".html");
    Write(file, r.page);
    const PngImage shot = Screenshot(file, std::string(row.name) + "-page", 1280, 1600);
    writeCombining.push_back(shot.Count(Colour("#fb8c00")));
  }
  // WC is the legend's key on both pages; with an aperture it is also its range in the first bar.
  ASSERT_EQ(writeCombining.size(), 2u);
  EXPECT_GT(writeCombining[0], writeCombining[1] + 60);
}

}  // namespace
