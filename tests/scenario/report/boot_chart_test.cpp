// The boot chart as an SVG reader sees it: libxml2 reads it strictly, and XPath finds the lanes,
// phases, runs, POST codes and faults a person would look for, where they belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "platform/boards/default_board.h"
#include "platform/report/boot_chart.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/report_boards.h"
#include "tests/scenario/xml_document.h"

namespace {

using nlohmann::json;
using scenario::XmlDocument;

bool Contains(const std::vector<std::string>& texts, const std::string& wanted) {
  return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

// Nothing in the file reaches outside it or runs: no script, no foreign content, no links, no
// references to other files or fonts.
void ExpectSelfContained(const XmlDocument& doc) {
  for (const char* element : {"script", "foreignObject", "image", "use", "a", "style", "iframe", "font-face"})
    EXPECT_TRUE(doc.Nodes(std::string("//*[local-name()='") + element + "']").empty()) << element;
  EXPECT_TRUE(doc.Nodes("//@*[local-name()='href']").empty());
  EXPECT_TRUE(doc.Nodes("//@*[contains(., 'url(')]").empty());
  EXPECT_TRUE(doc.Nodes("//@*[starts-with(local-name(), 'on')]").empty()) << "event handler attributes";
}

struct LaneBox {
  double top, bottom;
};

// The lanes by name, with their vertical extent (each lane's name sits in its own band of rows).
std::map<std::string, LaneBox> Lanes(const XmlDocument& doc) {
  std::map<std::string, LaneBox> lanes;
  for (xmlNodePtr n : doc.Nodes("//svg:text[@class='lane']")) {
    const double baseline = XmlDocument::Number(n, "y");
    xmlNodePtr title = n->children;
    while (title != nullptr && !(title->type == XML_ELEMENT_NODE && xmlStrEqual(title->name, BAD_CAST "title")))
      title = title->next;
    lanes[title ? XmlDocument::Text(title) : XmlDocument::Text(n)] = {baseline - 17, baseline - 17 + 26};
  }
  return lanes;
}

// The x extent of each phase band by name.
std::map<std::string, std::pair<double, double>> Bands(const XmlDocument& doc) {
  std::map<std::string, std::pair<double, double>> bands;
  for (xmlNodePtr n : doc.Nodes("//svg:rect[@class='phase']")) {
    std::string title = XmlDocument::Text(n);
    title = title.substr(0, title.find(':'));
    const double x = XmlDocument::Number(n, "x");
    bands[title] = {x, x + XmlDocument::Number(n, "width")};
  }
  return bands;
}

TEST(BootChart, DefaultBoardLanesPhasesRunsAndPostCodes) {
  const json report = scenario::BootReport(emu::DefaultBoard());
  const std::string svg = emu::RenderBootChart(report);
  XmlDocument doc(svg);
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  ASSERT_NE(doc.Root(), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(doc.Root()->name), "svg");
  ASSERT_NE(doc.Root()->ns, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(doc.Root()->ns->href), "http://www.w3.org/2000/svg");
  ExpectSelfContained(doc);

  // One lane per driver, in the order they were entered, then the components that ran code.
  const auto laneNames = doc.Texts("//svg:text[@class='lane']/svg:title");
  ASSERT_GE(laneNames.size(), 3u);
  EXPECT_EQ(laneNames[0], "BoardPlatformDxe");
  EXPECT_EQ(laneNames[1], "ImageSecurityDxe");
  EXPECT_EQ(laneNames[2], "KavrelBootDxe");
  for (const char* component : {"SmbiosDxe", "core", "boot manager", "ProvisioningRequester"})
    EXPECT_TRUE(Contains(laneNames, component)) << component;

  // Every phase is a band with its name.
  const auto phaseNames = doc.Texts("//svg:text[@class='phase-name']");
  ASSERT_EQ(phaseNames.size(), report["phases"].size());
  for (size_t i = 0; i < phaseNames.size(); ++i) EXPECT_EQ(phaseNames[i], report["phases"][i]["phase"]);

  // A bar for every run of code the report holds, in the lane of whoever ran; runs alike that
  // followed one another share a bar that says how many they were.
  // A run record may itself stand for several runs alike ("repeats").
  size_t runs = 0, drawn = 0;
  for (const auto& p : report["phases"])
    for (const auto& r : p["runs"]) runs += r.contains("repeats") ? r["repeats"].get<size_t>() : 1;
  const auto bars = doc.Nodes("//svg:rect[starts-with(@class, 'run ')]");
  for (xmlNodePtr bar : bars) {
    const std::string title = XmlDocument::Text(bar);
    const size_t alike = title.find(" runs alike from ");
    drawn += alike == std::string::npos ? 1 : std::stoul(title.substr(title.rfind(", ", alike) + 2));
  }
  EXPECT_EQ(drawn, runs);
  EXPECT_LT(bars.size(), runs);
  EXPECT_GT(bars.size(), 10u);

  // The drivers' ready-to-boot notifications lie inside the ready-to-boot band, in their lanes.
  const auto lanes = Lanes(doc);
  const auto bands = Bands(doc);
  ASSERT_TRUE(bands.count("ready to boot"));
  const auto [rtbLeft, rtbRight] = bands.at("ready to boot");
  std::map<std::string, int> readyToBoot;
  for (xmlNodePtr bar : doc.Nodes("//svg:rect[@class='run notification']")) {
    const std::string title = XmlDocument::Text(bar);
    if (title.find("(ready-to-boot group)") == std::string::npos) continue;
    const std::string agent = title.substr(0, title.find(':'));
    ++readyToBoot[agent];
    const double x = XmlDocument::Number(bar, "x"), y = XmlDocument::Number(bar, "y");
    EXPECT_GE(x, rtbLeft) << title;
    EXPECT_LE(x + XmlDocument::Number(bar, "width"), rtbRight) << title;
    ASSERT_TRUE(lanes.count(agent)) << agent;
    EXPECT_GE(y, lanes.at(agent).top) << title;
    EXPECT_LE(y + XmlDocument::Number(bar, "height"), lanes.at(agent).bottom) << title;
  }
  for (const char* driver : {"BoardPlatformDxe", "ImageSecurityDxe", "KavrelBootDxe"})
    EXPECT_GE(readyToBoot[driver], 1) << driver;

  // Bands follow each other left to right, in timeline order.
  double right = -1;
  for (const auto& p : report["phases"]) {
    const auto& band = bands.at(p["phase"].get<std::string>());
    EXPECT_GE(band.first, right - 0.01) << p["phase"];
    EXPECT_GT(band.second, band.first) << p["phase"];
    right = band.second;
  }

  // The POST codes as ticks with their values; BoardPlatformDxe's entry point wrote both, so
  // they lie on its entry bar.
  const auto post = doc.Texts("//svg:g[@class='post-code']/svg:text");
  EXPECT_EQ(post, (std::vector<std::string>{"0x7600", "0x767F"}));
  xmlNodePtr entry = nullptr;
  for (xmlNodePtr bar : doc.Nodes("//svg:rect[@class='run entry']"))
    if (XmlDocument::Text(bar).rfind("BoardPlatformDxe:", 0) == 0) entry = bar;
  ASSERT_NE(entry, nullptr);
  for (xmlNodePtr tick : doc.Nodes("//svg:g[@class='post-code']/svg:line[1]")) {
    const double x = XmlDocument::Number(tick, "x1");
    EXPECT_GE(x, XmlDocument::Number(entry, "x"));
    EXPECT_LE(x, XmlDocument::Number(entry, "x") + XmlDocument::Number(entry, "width"));
  }

  // No faults on the default board; the legend names every mark.
  EXPECT_TRUE(doc.Nodes("//svg:g[@class='fault']").empty());
  const auto legend = doc.Texts("//svg:g[@class='legend']/svg:text");
  for (const char* key :
       {"entry point", "notification", "POST code", "driver fault, or where a driver halted or reset the board"})
    EXPECT_TRUE(Contains(legend, key)) << key;

  // The same boot gives the same picture.
  EXPECT_EQ(svg, emu::RenderBootChart(scenario::BootReport(emu::DefaultBoard())));
}

TEST(BootChart, FaultsAreRedMarksInTheLaneOfWhoCausedThemWithTheirText) {
  const json report = scenario::BootReport(scenario::FaultBoard());
  XmlDocument doc(emu::RenderBootChart(report));
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  ExpectSelfContained(doc);

  const auto marks = doc.Nodes("//svg:g[@class='fault']/svg:circle");
  ASSERT_EQ(marks.size(), emu::CountDriverFaults(report));
  const auto lanes = Lanes(doc);
  const auto bands = Bands(doc);
  for (xmlNodePtr mark : marks) {
    EXPECT_EQ(XmlDocument::Attribute(mark, "fill"), "#c62828");
    const double y = XmlDocument::Number(mark, "cy");
    EXPECT_GT(y, lanes.at("BoardPlatformDxe").top);
    EXPECT_LT(y, lanes.at("BoardPlatformDxe").bottom);
  }
  // The unimplemented call and the stray read at the end of DXE, the leak at ExitBootServices.
  const auto at = [&](size_t i) { return XmlDocument::Number(marks[i], "cx"); };
  EXPECT_GE(at(0), bands.at("end of DXE").first);
  EXPECT_LE(at(1), bands.at("end of DXE").second);
  EXPECT_GE(at(2), bands.at("ExitBootServices").first);

  std::string listed;
  for (const std::string& line : doc.Texts("//svg:text[@class='fault-text']")) listed += line + "\n";
  for (const char* text : {"[end of DXE] BoardPlatformDxe called GetWakeupTime",
                           "[end of DXE] BoardPlatformDxe: stray mmio read at 0xF0000000 (4 bytes)",
                           "[ExitBootServices] leak: BoardPlatformDxe lost 48 bytes"})
    EXPECT_NE(listed.find(text), std::string::npos) << text << "\n" << listed;
  for (xmlNodePtr n : doc.Nodes("//svg:g[@class='fault-list']"))
    EXPECT_EQ(XmlDocument::Attribute(n, "fill"), "#c62828");
}

TEST(BootChart, AHaltedBootEndsInItsPhaseWithTheHaltMarked) {
  const json report = scenario::BootReport(scenario::HaltBoard());
  ASSERT_TRUE(report.contains("halt"));
  XmlDocument doc(emu::RenderBootChart(report));
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  const auto phases = doc.Texts("//svg:text[@class='phase-name']");
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), "ready to lock");
  EXPECT_FALSE(Contains(phases, "ready to boot"));
  const auto texts = doc.Texts("//svg:text[@class='fault-text']");
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts[0].find("[ready to lock] ImageSecurityDxe halted the boot"), std::string::npos) << texts[0];
  // The notification the processor never came back from is outlined in red.
  const auto halted = doc.Nodes("//svg:rect[starts-with(@class, 'run ') and @stroke='#c62828']");
  ASSERT_FALSE(halted.empty());
  EXPECT_EQ(XmlDocument::Text(halted[0]).rfind("ImageSecurityDxe: notification", 0), 0u)
      << XmlDocument::Text(halted[0]);
}

TEST(BootChart, ManyPostCodesAtOnceKeepTheirTicksAndAsManyValuesAsFit) {
  emu::Board board = emu::DefaultBoard();
  board.steps[emu::Phase::EndOfDxe].push_back([](emu::Platform& p) {
    for (uint32_t code = 0x1000; code < 0x1040; ++code) p.GetMachine().IoWrite(0x80, 2, code);
  });
  XmlDocument doc(emu::RenderBootChart(scenario::BootReport(board)));
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  const auto ticks = doc.Nodes("//svg:g[@class='post-code']");
  ASSERT_EQ(ticks.size(), 2u + 64u);
  // Every tick keeps its value in its title; the values written out do not overlap.
  EXPECT_NE(XmlDocument::Text(ticks[2]).find("POST 0x1000 at"), std::string::npos);
  std::vector<std::pair<double, double>> labels;  // (baseline, x)
  for (xmlNodePtr t : doc.Nodes("//svg:g[@class='post-code']/svg:text"))
    labels.push_back({XmlDocument::Number(t, "y"), XmlDocument::Number(t, "x")});
  EXPECT_LT(labels.size(), ticks.size());
  std::set<double> rows;
  for (const auto& [y, x] : labels) rows.insert(y);
  EXPECT_LE(rows.size(), 4u);
  std::sort(labels.begin(), labels.end());
  for (size_t i = 1; i < labels.size(); ++i)
    if (labels[i].first == labels[i - 1].first) EXPECT_GE(labels[i].second - labels[i - 1].second, 6 * 6.7);
}

TEST(BootChart, APollThatRanAThousandTimesIsOneBar) {
  // The memory population prompt waits for a key: the console's timer notification polls, and
  // calls into BoardPlatformDxe, every 10 ms until the user answers.
  emu::Board board;
  ASSERT_TRUE(emu::BoardByName("memory-prompt-shutdown", &board));
  const json report = scenario::BootReport(board);
  const std::string svg = emu::RenderBootChart(report);
  XmlDocument doc(svg);
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  EXPECT_LT(XmlDocument::Number(doc.Root(), "width"), 2500) << "as wide as a boot without the wait";
  // The timeline keeps a stretch of polls alike as one record that says how many they were.
  size_t polls = 0;
  for (const auto& r : report["phases"].back()["runs"])
    if (r["agent"] == "console input" && r["trigger"] == "")
      polls += r.contains("repeats") ? r["repeats"].get<size_t>() : 1;
  ASSERT_GT(polls, 100u);
  bool folded = false;
  for (xmlNodePtr bar : doc.Nodes("//svg:rect[@class='run notification']"))
    folded = folded ||
             (XmlDocument::Text(bar).rfind("console input: notification at ", 0) == 0 &&
              XmlDocument::Text(bar).find(", " + std::to_string(polls) + " runs alike from ") != std::string::npos);
  EXPECT_TRUE(folded) << svg;
  // Where the boot ended: BoardPlatformDxe turned the board off at the prompt.
  const auto marked = doc.Texts("//svg:text[@class='fault-text']");
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].rfind("1  [all drivers connected] BoardPlatformDxe reset the board (ResetSystem, shutdown)", 0),
            0u)
      << marked[0];
}

TEST(BootChart, ABoardWithoutADriverHasNoLaneForIt) {
  emu::Board board = emu::DefaultBoard();
  board.drivers = {"BoardPlatformDxe", "ImageSecurityDxe"};
  XmlDocument doc(emu::RenderBootChart(scenario::BootReport(board)));
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  const auto lanes = doc.Texts("//svg:text[@class='lane']/svg:title");
  EXPECT_FALSE(Contains(lanes, "KavrelBootDxe"));
  EXPECT_TRUE(Contains(lanes, "ImageSecurityDxe"));
}

TEST(BootChart, AnyReportTextGivesAWellFormedChart) {
  emu::Board board = emu::DefaultBoard();
  board.description = "odd <board> & \"quotes\" 'too', a stray \xFF byte, a \x01 control and caf\xC3\xA9";
  const std::string svg = emu::RenderBootChart(scenario::BootReport(board));
  XmlDocument doc(svg);
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  EXPECT_NE(XmlDocument::Text(doc.Nodes("//svg:text")[0])
                .find("odd <board> & \"quotes\" 'too', a stray \\xFF byte, "
                      "a \\x01 control and caf\xC3\xA9"),
            std::string::npos);
}

TEST(BootChart, BootsimPlotWritesTheChart) {
  const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "bootsim-plot.svg";
  std::filesystem::remove(file);
  const scenario::CommandRun run = scenario::Bootsim("--plot " + file.string());
  ASSERT_EQ(run.status, 0) << run.out;
  std::ifstream in(file, std::ios::binary);
  const std::string svg{std::istreambuf_iterator<char>(in), {}};
  XmlDocument doc(svg);
  ASSERT_TRUE(doc.WellFormed()) << doc.Errors();
  EXPECT_EQ(doc.Texts("//svg:text[@class='phase-name']").size(), 8u);

  // A file that cannot be written is a usage error, said before the boot.
  const scenario::CommandRun bad = scenario::Bootsim("--plot " + (file / "below-a-file.svg").string());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
}

}  // namespace
