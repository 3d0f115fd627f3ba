// Reports compared by meaning: `bootsim diff A B` of report files or boards booted on the spot,
// and the comparison itself on reports changed one thing at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/boards/default_board.h"
#include "platform/report/report_diff.h"
#include "platform/report/report_document.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/report_boards.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using scenario::Bootsim;
using scenario::CommandRun;

TEST(ReportDiff, ABoardAgainstItselfIsEmpty) {
  const CommandRun same = Bootsim("diff default default");
  EXPECT_EQ(same.status, 0) << same.out;
  EXPECT_EQ(same.out, "--- board default\n+++ board default\nno difference\n");

  // An exported report against the same board booted on the spot, and three boots against three.
  const fs::path dir = fs::path(testing::TempDir()) / "diff-export";
  fs::remove_all(dir);
  ASSERT_EQ(Bootsim("--boots 3 --export " + dir.string()).status, 0);
  const std::string file = (dir / "report.json").string();
  EXPECT_EQ(Bootsim("diff --boots 3 " + file + " default").status, 0);
  EXPECT_EQ(Bootsim("diff " + file + " " + file).status, 0);
  // One boot against three: the count differs, and the first boots are compared.
  const CommandRun fewer = Bootsim("diff default " + file);
  EXPECT_EQ(fewer.status, 1);
  EXPECT_NE(fewer.out.find("boots:\n  ~ boots: 1 -> 3\n"), std::string::npos) << fewer.out;
  fs::remove_all(dir);
}

TEST(ReportDiff, TwoBoardsNameExactlyWhatDiffers) {
  // The two-socket board changes the processors (two packages of 16 cores, 64 in all), so the
  // SMBIOS processors and caches and the MTRR section's processors, the TPM's front-end and the
  // PHAT sources; the drivers, their image verdicts and the faults are the default's.
  const CommandRun run =
      Bootsim("diff --json default " + std::string(DXE_SOURCE_DIR) + "/boards/two-socket-workstation.toml");
  EXPECT_EQ(run.status, 1);
  const json changes = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(changes.is_array()) << run.out;
  std::set<std::string> areas;
  for (const json& c : changes) areas.insert(c["area"].get<std::string>());
  EXPECT_EQ(areas, (std::set<std::string>{"board", "phases", "variables", "protocols and tables", "measurements",
                                          "SMBIOS", "PHAT", "MTRRs"}));
  auto has = [&](const std::string& area, const std::string& kind, const std::string& what, const std::string& first,
                 const std::string& second) {
    for (const json& c : changes)
      if (c["area"] == area && c["kind"] == kind && c["what"] == what && c["first"] == first && c["second"] == second)
        return true;
    return false;
  };
  EXPECT_TRUE(has("board", "changed", "board", "default", "two-socket-workstation"));
  EXPECT_TRUE(has("SMBIOS", "changed", "type 4 (Processor Information) #1: Core Count", "8", "16"));
  EXPECT_TRUE(has("SMBIOS", "changed", "type 4 (Processor Information) #1: Thread Count", "16", "32"));
  EXPECT_TRUE(has("SMBIOS", "changed", "type 4 (Processor Information) #1: Current Speed", "3200", "2900"));
  EXPECT_TRUE(has("SMBIOS", "only in the second", "type 4 (Processor Information) #2", "",
                  "by BoardPlatformDxe, handle 0x000E, Socket Designation U3E1"));
  EXPECT_TRUE(has("MTRRs", "changed", "processors", "16", "64"));
  EXPECT_TRUE(has("SMBIOS", "changed", "type 7 (Cache Information) #3: Installed Size", "24576", "33280"));
  // The text says the same per area.
  const CommandRun text = Bootsim("diff default two-socket-workstation");
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("\nSMBIOS:\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  ~ type 4 (Processor Information) #1: Core Count: 8 -> 16\n"), std::string::npos);
  EXPECT_EQ(text.out.find("\ndrivers:\n"), std::string::npos) << text.out;
}

TEST(ReportDiff, EachChangeIsNamedInItsArea) {
  const json report = scenario::BootReport(emu::DefaultBoard());
  struct Row {
    const char* name;
    std::function<void(json&)> change;
    std::string area;  // "" for a change that means nothing
    emu::ReportChange::Kind kind;
    std::string what;
  };
  using Kind = emu::ReportChange::Kind;
  const Row rows[] = {
      {"times and handles are not meaning",
       [](json& r) {
         r["phases"][0]["start_ns"] = 12345;
         r["phases"][0]["runs"][0]["end_ns"] = 999;
         r["phases"][0]["protocols"][0]["handle"] = "0x1";
       },
       "", Kind::kChanged, ""},
      {"a driver's status", [](json& r) { r["drivers"][1]["status"] = "Access Denied"; }, "drivers", Kind::kChanged,
       "ImageSecurityDxe"},
      {"a variable gone from the store", [](json& r) { r["variables"].erase(0); }, "variables", Kind::kOnlyInFirst,
       "in the store at the end: \"PlatformLang\" {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"},
      {"a protocol installed once more",
       [](json& r) { r["phases"][0]["protocols"].push_back(r["phases"][0]["protocols"][0]); }, "protocols and tables",
       Kind::kOnlyInSecond, "driver entry: platform install EFI_LOADED_IMAGE_PROTOCOL (#4)"},
      {"an image refused",
       [](json& r) { r["sections"]["imageSecurity"]["requests"][0]["outcome"] = "refused (Security Violation)"; },
       "images", Kind::kChanged, ""},
      {"a PCR", [](json& r) { r["sections"]["tpm"]["pcrs"]["7"]["sha1"] = "0x00"; }, "measurements", Kind::kChanged,
       "PCR 7 now"},
      {"an SMBIOS field", [](json& r) { r["sections"]["smbios"]["records"][0]["fields"]["Vendor"]["value"] = "Other"; },
       "SMBIOS", Kind::kChanged, "type 0 (BIOS Information) #1: Vendor"},
      {"one processor's MTRR map",
       [](json& r) {
         json& after = r["sections"]["MTRRs"]["afterBoot"];
         json state = after["states"][0];
         state["effectiveMap"][0]["type"] = "UC";
         after["states"].push_back(state);
         after["processors"][5]["state"] = 1;
       },
       "MTRRs", Kind::kChanged, "after the boot: processor 5"},
      {"a fault",
       [](json& r) {
         r["leaks"].push_back({{"owner", "KavrelBootDxe"}, {"size", 16}});
       },
       "faults", Kind::kOnlyInSecond, "leak {\"owner\":\"KavrelBootDxe\",\"size\":16}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json changed = report;
    row.change(changed);
    const std::vector<emu::ReportChange> changes = emu::DiffReports(report, changed);
    if (row.area.empty()) {
      EXPECT_TRUE(changes.empty()) << emu::RenderReportChanges(changes);
      continue;
    }
    ASSERT_EQ(changes.size(), 1u) << emu::RenderReportChanges(changes);
    EXPECT_EQ(changes[0].area, row.area);
    EXPECT_EQ(changes[0].kind, row.kind);
    if (!row.what.empty()) EXPECT_EQ(changes[0].what, row.what);
    // Backwards, the same change the other way round.
    const std::vector<emu::ReportChange> back = emu::DiffReports(changed, report);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].what, changes[0].what);
  }
  // A document and the report of its one boot mean the same.
  EXPECT_TRUE(emu::DiffReports(emu::ReportDocument({report}), report).empty());
}

TEST(ReportDiff, ACommandLineThatDoesNotHoldIsAUsageError) {
  const fs::path notReport = fs::path(testing::TempDir()) / "diff-not-a-report.json";
  FILE* f = std::fopen(notReport.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("[1, 2]", f);
  std::fclose(f);
  for (const std::string& args :
       std::vector<std::string>{"diff", "diff default", "diff default default default", "diff default no-such-board",
                                "diff default " + notReport.string(), "diff --boots 0 default default"})
    EXPECT_EQ(Bootsim(args).status, 2) << args;
  EXPECT_EQ(Bootsim("diff --help").status, 0);
  fs::remove(notReport);
}

}  // namespace
