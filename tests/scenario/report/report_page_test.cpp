// The report page read strictly: it is polyglot markup, so libxml2's XML parser reads it without a
// single error; XPath then finds every part foldable under its heading, nothing that would fetch
// or run anything beyond the two fold buttons, and the parts a board adds without code here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/boards/default_board.h"
#include "platform/report/boot_chart.h"
#include "platform/report/report_page.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/report_boards.h"
#include "tests/scenario/xml_document.h"
#include "tests/scenario/report_samples.h"

namespace {

using nlohmann::json;
using scenario::XmlDocument;

std::string Page(const emu::Board& board, json* reportOut = nullptr) {
  emu::Platform platform(board);
  platform.Boot();
  const json report = scenario::Report(platform);
  if (reportOut) *reportOut = report;
  return emu::RenderReportPage(report, &platform.GetBoard());
}

std::set<std::string> PartHeadings(const XmlDocument& doc) {
  std::set<std::string> headings;
  for (const std::string& h : doc.Texts("/h:html/h:body/h:details/h:summary/h:h2")) headings.insert(h);
  return headings;
}

// Strict reading and what a page that fetches and runs nothing looks like.
void ExpectStrictSelfContainedPage(const std::string& html, const XmlDocument& doc) {
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">", 0), 0u);
  EXPECT_EQ(doc.Nodes("/h:html/h:head/h:meta[@charset='utf-8']").size(), 1u);
  EXPECT_EQ(doc.Nodes("/h:html/h:head/h:title").size(), 1u);
  EXPECT_EQ(doc.Nodes("//h:style").size(), 1u);
  for (const char* element :
       {"script", "link", "img", "iframe", "object", "embed", "base", "form", "image", "use", "foreignObject"})
    EXPECT_TRUE(doc.Nodes(std::string("//*[local-name()='") + element + "']").empty()) << element;
  EXPECT_TRUE(doc.Nodes("//@src").empty());
  for (const char* word : {"url(", "@import", "http:", "https:"})
    EXPECT_EQ(XmlDocument::Text(doc.Nodes("//h:style")[0]).find(word), std::string::npos) << word;

  // The only script: the two fold buttons.
  EXPECT_EQ(doc.Nodes("//@*[starts-with(local-name(), 'on')]").size(), 2u);
  EXPECT_EQ(doc.Nodes("//h:button[@onclick]").size(), 2u);

  // Links stay on the page and lead somewhere; ids are unique.
  std::set<std::string> ids;
  for (xmlNodePtr n : doc.Nodes("//*[@id]")) EXPECT_TRUE(ids.insert(XmlDocument::Attribute(n, "id")).second);
  for (xmlNodePtr a : doc.Nodes("//@href")) {
    const std::string href = XmlDocument::Text(a);
    ASSERT_EQ(href.rfind("#", 0), 0u) << href;
    EXPECT_TRUE(ids.count(href.substr(1))) << href;
  }
}

TEST(ReportPage, DefaultBoardPageHoldsEveryPartFoldableUnderItsHeading) {
  json report;
  const std::string html = Page(emu::DefaultBoard(), &report);
  XmlDocument doc(html);
  ExpectStrictSelfContainedPage(html, doc);

  const std::set<std::string> headings = PartHeadings(doc);
  for (const char* heading : {"Boot chart", "Memory types under the MTRRs", "Drivers", "Phases",
                              "Variables in the store", "Board chipset (BoardPlatformDxe)", "SMBIOS",
                              "Image security (ImageSecurityDxe)", "Provisioning boot (KavrelBootDxe)", "MTRRs"})
    EXPECT_TRUE(headings.count(heading)) << heading;
  // Every section of the report has its part, in the order the board prints them.
  const emu::Board board = emu::DefaultBoard();
  std::vector<std::string> expected, shown;
  for (const auto& c : board.reports)
    if (report["sections"].contains(c.name))
      expected.push_back(emu::SectionHeading(c.name, report["sections"][c.name], &board));
  for (const std::string& h : doc.Texts("/h:html/h:body/h:details[starts-with(@id, 'section-')]/h:summary/h:h2"))
    shown.push_back(h);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(shown.size(), report["sections"].size());

  // The pictures open, the tables folded; each part has its table of contents entry.
  EXPECT_EQ(doc.Nodes("/h:html/h:body/h:details[@open]").size(), 2u);
  EXPECT_EQ(doc.Nodes("//h:details[@id='chart']//svg:svg[@class='boot-chart']").size(), 1u);
  EXPECT_EQ(doc.Nodes("//h:details[@id='memory']//svg:svg[@class='memory-picture']").size(), 1u);
  EXPECT_EQ(doc.Nodes("//h:nav//h:a").size(), headings.size());

  // Every phase with its events; the SMBIOS records as a table row each; the text rendering too.
  EXPECT_EQ(doc.Nodes("//h:details[@id='phases']/h:details/h:summary/h:h3").size(), 8u);
  const auto entry = doc.Texts("//h:details[@id='phase-driver-entry']//h:table[@class='events']/h:tbody/h:tr/h:td[1]");
  EXPECT_NE(std::find(entry.begin(), entry.end(), "POST code"), entry.end());
  EXPECT_NE(std::find(entry.begin(), entry.end(), "variable written"), entry.end());
  EXPECT_EQ(
      doc.Nodes("//h:details[@id='section-smbios']/h:h3[.='records']/following-sibling::h:div[1]/h:table/h:tbody/h:tr")
          .size(),
      report["sections"]["smbios"]["records"].size());
  EXPECT_NE(XmlDocument::Text(doc.Nodes("//h:details[@id='section-mtrrs']//h:pre")[0]).find("16 processors"),
            std::string::npos);
  EXPECT_TRUE(doc.Nodes("//h:tr[@class='fault']").empty());
  EXPECT_EQ(doc.Nodes("//h:p[contains(@class, 'faulty')]").size(), 0u);
}

TEST(ReportPage, ASectionABoardAddsAppearsWithoutCodeForIt) {
  emu::Board board = emu::DefaultBoard();
  board.reports.push_back(emu::ReportContributor{
      "healthExample",
      [](emu::Platform&) {
        return json{{"revision", 1},
                    {"records", json::array({{{"type", "version"}, {"elements", json::array({1, 2, 3})}},
                                             {{"type", "health"}, {"device", "PciRoot(0x0)/Pci(0x1F,0x0)"}}})}};
      },
      [](const json& s) { return "Example health (BoardPlatformDxe)\n  " + s["records"].dump() + "\n"; }, nullptr});
  board.reports.push_back(emu::ReportContributor{"tpmEventLog",
                                                 [](emu::Platform&) {
                                                   return json{{"events", json::array()}};
                                                 },
                                                 nullptr, nullptr});
  const std::string html = Page(board);
  XmlDocument doc(html);
  ExpectStrictSelfContainedPage(html, doc);
  const std::set<std::string> headings = PartHeadings(doc);
  EXPECT_TRUE(headings.count("Example health (BoardPlatformDxe)"));
  EXPECT_TRUE(headings.count("tpm event log")) << "no text rendering: the name, in words";
  const auto cells = doc.Texts("//h:details[@id='section-healthexample']//h:table/h:tbody/h:tr/h:td");
  EXPECT_NE(std::find(cells.begin(), cells.end(), "PciRoot(0x0)/Pci(0x1F,0x0)"), cells.end());
  EXPECT_NE(std::find(cells.begin(), cells.end(), "1, 2, 3"), cells.end());
  EXPECT_EQ(doc.Texts("//h:details[@id='section-tpmeventlog']/h:h3"), std::vector<std::string>{"events"});
  EXPECT_EQ(doc.Texts("//h:details[@id='section-tpmeventlog']/h:span[@class='none']"),
            std::vector<std::string>{"none"});
}

TEST(ReportPage, FaultsAndAHaltShowInRed) {
  {
    json report;
    const std::string html = Page(scenario::FaultBoard(), &report);
    XmlDocument doc(html);
    ExpectStrictSelfContainedPage(html, doc);
    const auto summary = doc.Texts("//h:p[@class='summary faulty']");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("3 driver faults"), std::string::npos) << summary[0];
    const auto faults = doc.Texts("//h:details[@id='phase-end-of-dxe']//h:tr[@class='fault']/h:td[3]");
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].rfind("called GetWakeupTime", 0), 0u) << faults[0];
    EXPECT_EQ(faults[1], "stray mmio read at 0xF0000000 (4 bytes)");
    EXPECT_EQ(doc.Texts("//h:h3[@class='fault']").size(), 1u) << "the leak";
    EXPECT_EQ(doc.Nodes("//svg:g[@class='fault']").size(), 3u) << "and the chart's marks";
  }
  {
    const std::string html = Page(scenario::HaltBoard());
    XmlDocument doc(html);
    ExpectStrictSelfContainedPage(html, doc);
    const auto halted = doc.Texts("//h:p[@class='summary faulty']");
    ASSERT_EQ(halted.size(), 2u);
    // The summary line says how the boot ended, and is red for it.
    // ... and then the product drivers' two warnings, apart from the faults.
    EXPECT_TRUE(halted[0].ends_with("; halted in ready to lock by ImageSecurityDxe, 2 warnings")) << halted[0];
    EXPECT_EQ(halted.back().rfind("Boot halted in ready to lock: ImageSecurityDxe", 0), 0u) << halted.back();
    EXPECT_EQ(doc.Nodes("//h:details[@id='phases']/h:details").size(), 3u);
  }
}

TEST(ReportPage, AnyReportTextGivesAWellFormedPage) {
  emu::Board board = emu::DefaultBoard();
  board.description = "</p><script>alert(1)</script> & \xC0\xAF overlong, \xED\xA0\x80 surrogate";
  const std::string html = Page(board);
  XmlDocument doc(html);
  ExpectStrictSelfContainedPage(html, doc);
  EXPECT_EQ(doc.Texts("//h:p[@class='lead']")[0].rfind("</p><script>alert(1)</script> & \\xC0\\xAF overlong, "
                                                       "\\xED\\xA0\\x80 surrogate",
                                                       0),
            0u);
}

// Counts in the singular where there is one: a phase with one run of code.
TEST(ReportPage, OneRunOfCodeIsCountedAsOne) {
  json report;
  Page(emu::DefaultBoard(), &report);
  json& runs = report["phases"][0]["runs"];
  ASSERT_GT(runs.size(), 1u);
  runs = json::array({runs[0]});
  XmlDocument doc(emu::RenderReportPage(report, nullptr));
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  const auto summaries = doc.Texts("//h:details[@id='phase-driver-entry']//h:details[@class='rows']/h:summary");
  ASSERT_FALSE(summaries.empty());
  EXPECT_EQ(summaries[0].rfind("1 run of code (", 0), 0u) << summaries[0];
}

TEST(ReportPage, AnIncompleteReportStillGivesAPageAndAChart) {
  // Documents too: of no boot, and of boots that are no reports.
  for (const json& report : {json::object(), json::array(), json{{"board", "bare"}, {"phases", json::array()}},
                             json{{"schema_version", 1}, {"boots", json::array()}},
                             json{{"schema_version", 1}, {"boots", {1, "x", json::array()}}}}) {
    SCOPED_TRACE(report.dump());
    const std::string html = emu::RenderReportPage(report, nullptr);
    XmlDocument doc(html);
    ExpectStrictSelfContainedPage(html, doc);
    EXPECT_TRUE(PartHeadings(doc).count("Memory types under the MTRRs"));
    XmlDocument chart(emu::RenderBootChart(report));
    EXPECT_TRUE(chart.WellFormed()) << chart.Errors();
  }
}

TEST(ReportPage, BootsimHtmlWritesThePage) {
  const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "bootsim-page.html";
  std::filesystem::remove(file);
  const scenario::CommandRun run = scenario::Bootsim("--html " + file.string());
  ASSERT_EQ(run.status, 0) << run.out;
  std::ifstream in(file, std::ios::binary);
  const std::string html{std::istreambuf_iterator<char>(in), {}};
  XmlDocument doc(html);
  ExpectStrictSelfContainedPage(html, doc);
  EXPECT_TRUE(PartHeadings(doc).count("MTRRs"));
  EXPECT_EQ(scenario::Bootsim("--html " + (file / "below-a-file.html").string()).status, 2);
}

TEST(ReportPage, SeveralBootsShowEveryChartAndWhatChangedFromBootToBoot) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "bootsim-boots-page";
  std::filesystem::remove_all(dir);
  const scenario::CommandRun run = scenario::Bootsim("--boots 3 --export " + dir.string());
  ASSERT_EQ(run.status, 0) << run.out;
  std::ifstream in(dir / "report.html", std::ios::binary);
  const std::string html{std::istreambuf_iterator<char>(in), {}};
  XmlDocument doc(html);
  ExpectStrictSelfContainedPage(html, doc);
  EXPECT_TRUE(PartHeadings(doc).count("Every boot and what changed"));
  EXPECT_EQ(doc.Texts("//h:details[@id='boots']/h:details/h:summary/h:h3"),
            (std::vector<std::string>{"Boot 1", "Boot 2", "Boot 3"}));
  // Every boot's chart on the page and in a file of its own; boot.svg is the last one's.
  EXPECT_EQ(doc.Nodes("//h:details[@id='boots']//svg:svg[contains(@class, 'boot-chart')]").size(), 3u);
  for (const char* chart : {"boot-1.svg", "boot-2.svg", "boot-3.svg", "boot.svg"}) {
    std::ifstream svg(dir / chart, std::ios::binary);
    EXPECT_TRUE(XmlDocument(std::string{std::istreambuf_iterator<char>(svg), {}}).WellFormed()) << chart;
  }
  // The third boot is slow: its board record turns unhealthy and a "HwErrRec" is written.
  bool errorRecord = false, unhealthy = false;
  for (xmlNodePtr row : doc.Nodes("//h:details[@id='boot-3']//h:table[@class='changes']/h:tbody/h:tr")) {
    std::vector<std::string> cells;
    for (xmlNodePtr c = row->children; c != nullptr; c = c->next)
      if (c->type == XML_ELEMENT_NODE) cells.push_back(XmlDocument::Text(c));
    ASSERT_EQ(cells.size(), 5u);
    errorRecord = errorRecord || (cells[0] == "variables" && cells[1].find("wrote \"HwErrRec") != std::string::npos &&
                                  cells[2] == "new");
    unhealthy = unhealthy || (cells[0] == "PHAT" && cells[1] == "record health PciRoot(0x0)" &&
                              cells[4].find("\"amHealthy\":0") != std::string::npos);
  }
  EXPECT_TRUE(errorRecord);
  EXPECT_TRUE(unhealthy);
  // One boot: no such part.
  XmlDocument one(Page(emu::DefaultBoard()));
  EXPECT_FALSE(PartHeadings(one).count("Every boot and what changed"));
  std::filesystem::remove_all(dir);
}

}  // namespace
