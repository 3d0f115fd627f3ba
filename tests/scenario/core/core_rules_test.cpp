// The rules of UEFI and PI the core checks: a test driver (tests/drivers/rule_breaker_dxe.cpp)
// breaks one rule per boot, and the report names exactly the rules that boot broke, with the
// driver as the agent, the phase and the rule's source; a board that expects a rule reports its
// findings without failing. Runs on the module and (images run of the suite) on the image.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/boot/board.h"
#include "platform/boards/board_file.h"
#include "platform/boot/driver_module.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/rules.h"
#include "platform/core/variable_store.h"
#include "platform/report/boot_report.h"
#include "platform/text/published_guids.h"
#include "platform/text/status_text.h"
#include "tests/scenario/board_file_fixture.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/report_samples.h"
#include "tools/bootsim/fault_sweep.h"
#include "support/uefi/security_arch.h"

namespace {

using nlohmann::json;

constexpr EFI_GUID kRuleBreakerGuid = Guid("3b8e9b71-52c4-4f5e-9d0a-6c1f2e7a4d90");
constexpr const char* kBreaker = "RuleBreakerDxe";

// Security protocols of the board's own, for the cases where the test driver installs none.
EFI_STATUS EFIAPI AdmitByState(const EFI_SECURITY_ARCH_PROTOCOL*, UINT32, const EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AdmitFile(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN,
                            BOOLEAN) {
  return EFI_SUCCESS;
}
EFI_SECURITY_ARCH_PROTOCOL gSecurity{AdmitByState};
EFI_SECURITY2_ARCH_PROTOCOL gSecurity2{AdmitFile};

constexpr const char* kOtherDriver = "OtherDxe";

// The default board with the test driver alone, told to break `rule`.
emu::Board BreakerBoard(const std::string& rule) {
  emu::Board board = emu::DefaultBoard();
  board.drivers = {kBreaker};
  board.expectedRules.clear();  // what the product drivers are known to break is not this driver's
  board.ruleReasons.clear();
  board.setup.push_back([rule](emu::Platform& p) {
    if (rule.empty()) return;
    emu::Core& core = p.GetCore();
    core.Variables().Put(u"RuleToBreak", kRuleBreakerGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                         std::vector<uint8_t>(rule.begin(), rule.end()));
    if (rule == "unloaded-image-call") {
      EFI_HANDLE h = core.InstallProtocol(nullptr, emu::published::EFI_SECURITY_ARCH_PROTOCOL_GUID, &gSecurity);
      core.InstallProtocol(h, emu::published::EFI_SECURITY2_ARCH_PROTOCOL_GUID, &gSecurity2);
    }
    if (rule == "foreign-free") {
      // A buffer of another driver's, whose address the test driver finds in a variable.
      core.CreateImageHandle(kOtherDriver);
      void* buffer = nullptr;
      core.RunAs(kOtherDriver, [&] { return core.BootServices()->AllocatePool(EfiBootServicesData, 16, &buffer); });
      const auto address = reinterpret_cast<uint64_t>(buffer);
      std::vector<uint8_t> bytes(sizeof address);
      std::memcpy(bytes.data(), &address, sizeof address);
      core.Variables().Put(u"ForeignBuffer", kRuleBreakerGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, bytes);
    }
  });
  return board;
}

std::unique_ptr<emu::Platform> BootBreaker(const emu::Board& board) {
  const bool images = emu::ImagesByDefault();
  auto platform = std::make_unique<emu::Platform>(board, images ? emu::DriverKind::kImages : emu::DriverKind::kModules,
                                                  images ? DXE_TEST_IMAGE_DIR : DXE_TEST_DRIVER_DIR);
  platform->Boot();
  return platform;
}

// Every finding of the report: rule id -> findings. Two rules report where their subject is: a
// procedure's boot services on an AP in the MP services' record, missing architectural
// protocols in the halt.
std::multiset<std::string> Findings(const json& report) {
  std::multiset<std::string> rules;
  for (const auto& phase : report["phases"])
    for (const char* list : {"faults", "rule_notes"})
      for (const auto& f : phase[list]) rules.insert(f["rule"].get<std::string>());
  if (report.contains("sections") && report["sections"].contains("MTRRs"))
    for (const auto& f : report["sections"]["MTRRs"].value("mpServices", json::object()).value("faults", json::array()))
      rules.insert(f["rule"].get<std::string>());
  if (report.contains("halt") && report["halt"].contains("missing_architectural_protocols"))
    rules.insert(std::string(emu::RuleOf(emu::RuleId::kRequiredArchProtocols).id));
  return rules;
}

struct RuleCase {
  const char* breaks;                // what the driver is told to break ("" none)
  std::multiset<std::string> found;  // every finding the boot reports
  const char* phase;                 // where the first finding is
  size_t failing;                    // findings that fail the boot
  bool halts;                        // the loader gave up
};

const RuleCase kCases[] = {
    {"", {}, "", 0, false},
    {"tpl-limit", {"tpl-limit"}, "driver entry", 1, false},
    {"runtime-tpl-limit", {"runtime-tpl-limit"}, "driver entry", 1, false},
    {"raise-tpl", {"raise-tpl"}, "driver entry", 1, false},
    {"restore-tpl", {"restore-tpl"}, "driver entry", 1, false},
    {"tpl-left-raised", {"tpl-left-raised"}, "driver entry", 1, false},
    {"closed-event", {"closed-event"}, "driver entry", 1, false},
    {"uninstall-held-interface", {"uninstall-held-interface"}, "driver entry", 1, false},
    {"wrong-free-call", {"wrong-free-call"}, "driver entry", 1, false},
    {"bad-free", {"bad-free"}, "driver entry", 1, false},
    // AllocatePool and FreePool in the exit-boot-services notification.
    {"exit-boot-services-notify",
     {"exit-boot-services-notify", "exit-boot-services-notify"},
     "ExitBootServices",
     2,
     false},
    // The listener's allocation inside ExitBootServices makes the key stale once: a warning, and
    // the allocation there is a fault of its own.
    {"exit-boot-services-retry",
     {"exit-boot-services-notify", "exit-boot-services-retry"},
     "ExitBootServices",
     1,
     false},
    {"exit-boot-services-failed",
     {"exit-boot-services-notify", "exit-boot-services-notify", "exit-boot-services-retry",
      "exit-boot-services-failed"},
     "ExitBootServices",
     3,
     true},
    // Lifetime between agents: warnings.
    {"close-queued-event", {"close-queued-event"}, "driver entry", 0, false},
    {"foreign-free", {"foreign-free"}, "driver entry", 0, false},
    // What the OS finds after ExitBootServices.
    {"runtime-event-boot-memory", {"runtime-event-boot-memory"}, "driver entry", 1, false},
    {"address-change-boot-memory", {"address-change-boot-memory"}, "driver entry", 0, false},
    {"os-table-boot-memory", {"os-table-boot-memory"}, "ExitBootServices", 1, false},
    {"config-table-boot-memory", {"config-table-boot-memory"}, "driver entry", 0, false},
    // Both break it from a virtual-address-change notification in boot-services code (a warning).
    {"runtime-variable-write",
     {"address-change-boot-memory", "runtime-variable-write"},
     "virtual-address change",
     1,
     false},
    // The allocation also touches boot-services memory after the exit, before the OS reclaims it.
    {"boot-service-after-exit",
     {"address-change-boot-memory", "boot-service-after-exit", "boot-services-memory-after-exit"},
     "virtual-address change",
     1,
     false},
    // The rules of the other services.
    {"wait-never-signalled", {"wait-never-signalled"}, "driver entry", 1, false},
    {"duplicate-install", {"duplicate-install"}, "driver entry", 1, false},
    {"unimplemented", {"unimplemented"}, "driver entry", 1, false},
    {"unloaded-image-call", {"unloaded-image-call"}, "end of DXE", 1, false},
    {"ap-boot-service", {"ap-boot-service"}, "", 1, false},
    {"required-arch-protocols", {"required-arch-protocols"}, "", 0, true},
};

class RuleBreaker : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleBreaker, TheReportNamesExactlyTheRulesBroken) {
  const RuleCase& c = GetParam();
  auto platform = BootBreaker(BreakerBoard(c.breaks));
  const json report = scenario::Report(*platform);
  const std::string text = emu::RenderBootReport(report);
  ASSERT_TRUE(platform->Drivers().at(0).loaded) << platform->Drivers().at(0).loadError;
  EXPECT_EQ(Findings(report), c.found) << text;
  EXPECT_EQ(emu::CountDriverFaults(report), c.failing) << text;
  EXPECT_EQ(platform->Halted(), c.halts) << text;
  for (const auto& phase : report["phases"])
    for (const char* list : {"faults", "rule_notes"})
      for (const auto& f : phase[list]) {
        const emu::Rule* rule = emu::FindRule(f["rule"].get<std::string>());
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(f["source"], std::string(rule->source));
        EXPECT_EQ(f["agent"], kBreaker) << f.dump();
        EXPECT_EQ(f["phase"], phase["phase"]);
        EXPECT_NE(text.find("[" + std::string(rule->id) + "]"), std::string::npos) << text;
      }
  if (!c.found.empty() && *c.phase != 0) {
    bool inPhase = false;
    for (const auto& phase : report["phases"])
      if (phase["phase"] == c.phase) inPhase = !phase["faults"].empty() || !phase["rule_notes"].empty();
    EXPECT_TRUE(inPhase) << text;
  }
  // The list after the phases names each rule broken once; the test driver's have no reason.
  EXPECT_EQ(report["rules_broken"].size(), std::set<std::string>(c.found.begin(), c.found.end()).size()) << text;
  EXPECT_NE(text.find(c.found.empty() ? "Rules the drivers broke on this board: none\n"
                                      : "    no reason recorded for this board\n"),
            std::string::npos)
      << text;
  if (c.halts && std::string(c.phase) == "ExitBootServices")
    EXPECT_NE(text.find("BOOT HALTED in ExitBootServices: the OS loader stopped"), std::string::npos) << text;
  if (c.halts && c.found.count("required-arch-protocols") != 0)
    EXPECT_NE(report["halt"]["missing_architectural_protocols"].dump().find("EFI_SECURITY_ARCH_PROTOCOL"),
              std::string::npos)
        << report["halt"].dump();
  if (c.found.count("ap-boot-service") != 0) {
    const json& faults = report["sections"]["MTRRs"]["mpServices"]["faults"];
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0]["member"], "StartupThisAP");
    EXPECT_EQ(faults[0]["calls"][0]["service"], "Stall");
    EXPECT_EQ(faults[0]["calls"][0]["agent"], kBreaker);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RuleBreaker, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           std::string name = *info.param.breaks ? info.param.breaks : "none";
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST(LoaderExitBootServices, EachAttemptShowsItsKeyAndWhoMadeItStale) {
  auto platform = BootBreaker(BreakerBoard("exit-boot-services-retry"));
  const auto& attempts = platform->GetCore().ExitBootServicesAttempts();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].status, EFI_INVALID_PARAMETER);
  ASSERT_EQ(attempts[0].changes.size(), 1u);
  EXPECT_EQ(attempts[0].changes[0].agent, kBreaker);
  EXPECT_EQ(attempts[0].changes[0].service, "AllocatePages");
  EXPECT_EQ(attempts[1].status, EFI_SUCCESS);
  EXPECT_TRUE(attempts[1].changes.empty());
  EXPECT_NE(attempts[0].mapKey, attempts[1].mapKey);
  EXPECT_TRUE(platform->GetCore().BootServicesExited());
  const std::string text = emu::RenderBootReport(scenario::Report(*platform));
  EXPECT_NE(text.find("OS loader: ExitBootServices attempt 1 with map key " + std::to_string(attempts[0].mapKey) +
                      ": " + emu::StatusText(EFI_INVALID_PARAMETER) +
                      " (the map changed after GetMemoryMap: RuleBreakerDxe AllocatePages"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("attempt 2 with map key " + std::to_string(attempts[1].mapKey) + ": " + emu::StatusText(EFI_SUCCESS)),
      std::string::npos);
}

TEST(LoaderExitBootServices, ASecondStaleKeyEndsTheBootBeforeTheVirtualAddressChange) {
  auto platform = BootBreaker(BreakerBoard("exit-boot-services-failed"));
  EXPECT_EQ(platform->GetCore().ExitBootServicesAttempts().size(), 2u);
  EXPECT_FALSE(platform->GetCore().BootServicesExited());
  EXPECT_FALSE(platform->HasRun(emu::Phase::VirtualAddressChange));
  EXPECT_EQ(platform->HaltAgent(), "OS loader");
  EXPECT_NE(platform->HaltReason().find("stale"), std::string::npos);
}

// A rule a driver breaks only under a failure shows in the fault sweep's table, with the run and
// the driver, apart from what the clean boot breaks; the campaign fails when the rule is a fault.
TEST(FaultSweepRules, ARuleBrokenOnlyUnderAFailureShowsInTheRunThatBrokeIt) {
  const bootsim::SweepDrivers drivers{emu::ImagesByDefault() ? DXE_TEST_IMAGE_DIR : DXE_TEST_DRIVER_DIR,
                                      emu::ImagesByDefault()};
  const emu::Board board = BreakerBoard("bad-free-on-failure");
  testing::internal::CaptureStdout();
  EXPECT_EQ(bootsim::RunFaultSweep("allocations", board, drivers, true), 1);
  const json result = json::parse(testing::internal::GetCapturedStdout(), nullptr, false);
  ASSERT_TRUE(result.is_object());
  const json& campaign = result["campaigns"][0];
  EXPECT_TRUE(campaign["clean_rules"].empty()) << campaign.dump(1);
  size_t broke = 0;
  for (const json& r : campaign["runs"]) {
    const json& rules = r["rules_only_under_failure"];
    if (r.value("agent", "") != kBreaker) {
      EXPECT_TRUE(rules.empty()) << r.dump();
      continue;
    }
    ++broke;
    ASSERT_EQ(rules.size(), 1u) << r.dump();
    EXPECT_EQ(rules[0]["id"], "bad-free");
    EXPECT_EQ(rules[0]["class"], "fault");
    EXPECT_EQ(rules[0]["agent"], kBreaker);
    EXPECT_EQ(r["outcome"], "bad free") << r.dump();
  }
  EXPECT_EQ(broke, 1u) << campaign.dump(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(bootsim::RunFaultSweep("allocations", board, drivers, false), 1);
  const std::string table = testing::internal::GetCapturedStdout();
  EXPECT_NE(table.find("; rules broken only under this failure: bad-free (fault, RuleBreakerDxe)"), std::string::npos)
      << table;
  EXPECT_NE(table.find("Rules broken only under a failure: bad-free (1 run)"), std::string::npos) << table;
}

TEST(ExpectedRules, AnExpectedRuleIsReportedAndFailsNothing) {
  emu::Board board = BreakerBoard("bad-free");
  board.expectedRules = {"bad-free"};
  auto platform = BootBreaker(board);
  const json report = scenario::Report(*platform);
  EXPECT_EQ(Findings(report), std::multiset<std::string>{"bad-free"});
  EXPECT_EQ(emu::CountDriverFaults(report), 0u);
  const std::string text = emu::RenderBootReport(report);
  EXPECT_NE(text.find("FAULT [bad-free] (expected on this board)"), std::string::npos) << text;
  EXPECT_NE(text.find("no driver faults, 1 expected finding (bad-free)"), std::string::npos) << text;
}

class RulesBoardFile : public scenario::BoardFileFixture {};

TEST_F(RulesBoardFile, ExpectNamesRulesOfTheTableAndAddsToTheBase) {
  Write("base.toml", "description = \"base\"\n[rules]\nexpect = [\"bad-free\"]\n");
  const emu::Board board =
      Load(Write("b.toml", "description = \"b\"\nbase = \"base\"\n[rules]\nexpect = [\"tpl-limit\", \"bad-free\"]\n"));
  // The code's default board, which every file starts from, expects its own first.
  EXPECT_EQ(board.expectedRules, (std::vector<std::string>{"runtime-tpl-limit", "bad-free", "tpl-limit"}));
  const scenario::RefusedFile refused[] = {
      {"unknown id", "description = \"x\"\n[rules]\nexpect = [\"no-such-rule\"]\n", 3, "rules.expect",
       "no rule \"no-such-rule\""},
      {"not a string", "description = \"x\"\n[rules]\nexpect = [1]\n", 3, "rules.expect", "must be a rule id"},
      {"unknown key", "description = \"x\"\n[rules]\nignore = []\n", 3, "rules.ignore", "unknown key"},
  };
  for (const auto& row : refused) scenario::ExpectRefused(Write("r.toml", row.text), row);
}

TEST(BootsimRules, ListsEveryRuleWithItsClassAndSource) {
  const scenario::CommandRun run = scenario::Bootsim("--rules");
  EXPECT_EQ(run.status, 0);
  for (const emu::Rule& r : emu::Rules()) {
    EXPECT_NE(run.out.find(std::string(r.id)), std::string::npos) << r.id;
    EXPECT_NE(run.out.find(std::string(r.source)), std::string::npos) << r.source;
  }
}

}  // namespace

namespace {

// The product drivers on every repository board: the rules they break, each with the driver that
// breaks it, are exactly these, and none fails the boot (the one fault is expected by the board
// files, the rest are warnings). Kept, with the reason:
// - runtime-tpl-limit (expected): the PHAT status-code listener runs at TPL_HIGH_LEVEL inside
//   ExitBootServices and uses variable services there; its design depends on that TPL.
// - address-change-boot-memory (warning): the PHAT's virtual-address-change listener lives in a
//   boot-services driver; it runs before common operating systems reclaim that memory.
// - config-table-boot-memory (warning): DbMatchRecord is 8 bytes of EfiBootServicesData pool by
//   the driver's design; its reader is outside the firmware.
using RuleAndAgent = std::pair<std::string, std::string>;

std::set<RuleAndAgent> BrokenRules(const json& report) {
  std::set<RuleAndAgent> rules;
  for (const auto& phase : report["phases"])
    for (const char* list : {"faults", "rule_notes"})
      for (const auto& f : phase[list]) rules.insert({f["rule"].get<std::string>(), f["agent"].get<std::string>()});
  return rules;
}

TEST(RepositoryBoards, TheProductDriversBreakOnlyTheKnownRules) {
  const RuleAndAgent kTpl{"runtime-tpl-limit", "BoardPlatformDxe"};
  const RuleAndAgent kAddressChange{"address-change-boot-memory", "BoardPlatformDxe"};
  const RuleAndAgent kDbMatch{"config-table-boot-memory", "ImageSecurityDxe"};
  const RuleAndAgent kConvert{"convert-outside-runtime", "BoardPlatformDxe"};
  for (const std::string& name : emu::BoardNames()) {
    emu::Board board;
    ASSERT_TRUE(emu::BoardByName(name, &board)) << name;
    emu::Platform platform(board);
    platform.Boot();
    const json report = emu::BuildBootReport(platform);
    std::set<RuleAndAgent> expected{kTpl, kAddressChange, kDbMatch, kConvert};
    // No Secure Boot, so no image is admitted through "db": no DbMatchRecord.
    if (name == "setup-mode") expected.erase(kDbMatch);
    // The user powers the board off before ExitBootServices, where the listener would run.
    if (name == "memory-prompt-shutdown") expected.erase(kTpl), expected.erase(kConvert);
    EXPECT_EQ(BrokenRules(report), expected) << name << "\n" << emu::RenderBootReport(report);
    EXPECT_EQ(emu::CountDriverFaults(report), 0u) << name;
    EXPECT_TRUE(board.ExpectsRule("runtime-tpl-limit")) << name;
    // The report lists each rule once, with the reason it stays.
    ASSERT_EQ(report["rules_broken"].size(), expected.size()) << report["rules_broken"].dump(1);
    const std::string text = emu::RenderBootReport(report);
    for (const auto& r : report["rules_broken"]) {
      EXPECT_EQ(r["reason"].get<std::string>().rfind("kept: ", 0), 0u) << name << " " << r.dump();
      EXPECT_NE(text.find("  [" + r["rule"].get<std::string>() + "] " + r["class"].get<std::string>()),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("    " + r["reason"].get<std::string>() + "\n"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("Rules the drivers broke on this board:\n"), std::string::npos) << text;
  }
}

}  // namespace
