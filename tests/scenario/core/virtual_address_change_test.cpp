// The OS loader's virtual address change: runtime memory moves by the board's offset, the old
// addresses go, and the OS reclaims boot-services memory when the board says. The test driver
// (tests/drivers/rule_breaker_dxe.cpp) takes GetTime over with a clock in runtime pool and
// converts its pointer, or forgets to, and touches boot-services pool where the case says. Runs on
// the module and (images run of the suite) on the image.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <set>
#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/boot/board.h"
#include "platform/boot/driver_module.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/rules.h"
#include "platform/core/variable_store.h"
#include "platform/report/boot_report.h"
#include "tests/scenario/board_file_fixture.h"

namespace {

using emu::BootServicesReclaim;
using nlohmann::json;

constexpr EFI_GUID kRuleBreakerGuid = Guid("3b8e9b71-52c4-4f5e-9d0a-6c1f2e7a4d90");
constexpr const char* kBreaker = "RuleBreakerDxe";
constexpr BootServicesReclaim kAfterChange = BootServicesReclaim::kAfterVirtualAddressChange;
constexpr BootServicesReclaim kAtExit = BootServicesReclaim::kAtExitBootServices;

std::unique_ptr<emu::Platform> BootBreaker(const std::string& rule, BootServicesReclaim reclaim) {
  emu::Board board = emu::DefaultBoard();
  board.drivers = {kBreaker};
  board.expectedRules.clear();
  board.virtualAddressChange.reclaim = reclaim;
  board.setup.push_back([rule](emu::Platform& p) {
    p.GetCore().Variables().Put(u"RuleToBreak", kRuleBreakerGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                std::vector<uint8_t>(rule.begin(), rule.end()));
  });
  const bool images = emu::ImagesByDefault();
  auto platform = std::make_unique<emu::Platform>(board, images ? emu::DriverKind::kImages : emu::DriverKind::kModules,
                                                  images ? DXE_TEST_IMAGE_DIR : DXE_TEST_DRIVER_DIR);
  platform->Boot();
  return platform;
}

// The findings of the move. The test driver is a boot-services driver whose virtual-address-change
// notification lives in boot-services code by construction (address-change-boot-memory, a warning
// of its own test): that one is left out here.
std::multiset<std::string> Findings(const json& report) {
  std::multiset<std::string> rules;
  for (const auto& phase : report["phases"])
    for (const char* list : {"faults", "rule_notes"})
      for (const auto& f : phase[list])
        if (f["rule"] != "address-change-boot-memory") rules.insert(f["rule"].get<std::string>());
  return rules;
}

struct ChangeCase {
  const char* name;
  const char* breaks;
  BootServicesReclaim reclaim;
  std::multiset<std::string> found;
  size_t failing;
  bool halts;           // the OS stopped at a faulting runtime service
  const char* getTime;  // what GetTime through the new addresses answered
};

const ChangeCase kCases[] = {
    {"converted", "converted-pointer", kAfterChange, {}, 0, false, "Success"},
    {"converted_strict", "converted-pointer", kAtExit, {}, 0, false, "Success"},
    {"unconverted", "unconverted-pointer", kAfterChange, {"unconverted-pointer"}, 1, true, "faulted"},
    // Between ExitBootServices and the reclaim: common practice, a warning.
    {"notification_touches_boot_services_memory",
     "boot-services-memory-after-exit",
     kAfterChange,
     {"boot-services-memory-after-exit"},
     0,
     false,
     "Success"},
    {"notification_touches_boot_services_memory_strict",
     "boot-services-memory-after-exit",
     kAtExit,
     {"boot-services-memory-reclaimed"},
     1,
     false,
     "Success"},
    {"runtime_touches_boot_services_memory",
     "boot-services-memory-reclaimed",
     kAfterChange,
     {"boot-services-memory-reclaimed"},
     1,
     false,
     "Success"},
    {"runtime_touches_boot_services_memory_strict",
     "boot-services-memory-reclaimed",
     kAtExit,
     {"boot-services-memory-reclaimed"},
     1,
     false,
     "Success"},
};

class VirtualAddressChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(VirtualAddressChange, FindsWhatTheDriverBrokeAfterTheMove) {
  const ChangeCase& c = GetParam();
  auto platform = BootBreaker(c.breaks, c.reclaim);
  const json report = emu::BuildBootReport(*platform);
  const std::string text = emu::RenderBootReport(report);
  ASSERT_TRUE(platform->Drivers().at(0).loaded) << platform->Drivers().at(0).loadError;
  EXPECT_EQ(Findings(report), c.found) << text;
  EXPECT_EQ(emu::CountDriverFaults(report), c.failing) << text;
  EXPECT_EQ(platform->Halted(), c.halts) << text;
  for (const auto& phase : report["phases"])
    for (const char* list : {"faults", "rule_notes"})
      for (const auto& f : phase[list]) {
        if (f["rule"] == "address-change-boot-memory") continue;  // at CreateEvent, see Findings
        EXPECT_EQ(f["agent"], kBreaker) << f.dump();
        EXPECT_EQ(f["phase"], "virtual-address change") << f.dump();
      }
  const emu::VirtualAddressChangeRecord& r = platform->GetCore().VirtualAddressChangeResult();
  ASSERT_TRUE(r.made);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_GT(r.movedRanges, 0u);
  ASSERT_FALSE(r.runtimeCalls.empty());
  EXPECT_EQ(report["virtual_address_change"]["runtime_calls"][0]["status"], c.getTime) << text;
  // The driver's converted pointer is its clock's address moved by the offset.
  bool converted = false;
  for (const emu::ConvertPointerCall& call : r.conversions)
    if (call.agent == kBreaker && call.status == EFI_SUCCESS && call.to == call.from + r.settings.offset)
      converted = true;
  EXPECT_EQ(converted, std::string(c.breaks) != "unconverted-pointer") << text;
  if (c.halts) {
    EXPECT_NE(text.find("BOOT HALTED in virtual-address change: the OS loader stopped: GetTime"), std::string::npos)
        << text;
    // The finding names the address and the conversions that were made.
    EXPECT_NE(text.find("the old address of runtime memory"), std::string::npos) << text;
    EXPECT_NE(text.find("ConvertPointer calls: OS loader"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VirtualAddressChange, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Afterwards the tables are back at their physical addresses, for the report to read; the OS
// found the runtime services table through the system table's converted pointer.
TEST(VirtualAddressChangeRecord, TheSystemTableMovesByTheOffsetAndComesBack) {
  auto platform = BootBreaker("converted-pointer", kAfterChange);
  emu::Core& core = platform->GetCore();
  const emu::VirtualAddressChangeRecord& r = core.VirtualAddressChangeResult();
  EXPECT_EQ(r.systemTableVirtual, reinterpret_cast<UINT64>(core.SystemTable()) + r.settings.offset);
  EXPECT_EQ(core.SystemTable()->RuntimeServices, core.RuntimeServices());
  bool tableConverted = false;
  for (const emu::ConvertPointerCall& call : r.conversions)
    if (call.agent == "OS loader" && call.from == reinterpret_cast<UINT64>(core.RuntimeServices()))
      tableConverted = call.to == call.from + r.settings.offset;
  EXPECT_TRUE(tableConverted);
}

// The OS's new addresses are taken in the host: the loader cannot move runtime memory there, says
// so, and leaves everything at its physical address.
TEST(VirtualAddressChangeRecord, NoRoomAtTheNewAddressesStopsTheOsAndMovesNothing) {
  constexpr UINT64 kOffset = 0x300000000000ull;
  // Every address the arena can have, moved by the offset.
  constexpr UINT64 kLow = 0x10000, kHigh = 0x100000000ull;
  void* taken = mmap(reinterpret_cast<void*>(kLow + kOffset), kHigh - kLow, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(taken, reinterpret_cast<void*>(kLow + kOffset));
  emu::Board board = emu::DefaultBoard();
  board.drivers = {kBreaker};
  board.expectedRules.clear();
  board.virtualAddressChange.offset = kOffset;
  const bool images = emu::ImagesByDefault();
  auto platform = std::make_unique<emu::Platform>(board, images ? emu::DriverKind::kImages : emu::DriverKind::kModules,
                                                  images ? DXE_TEST_IMAGE_DIR : DXE_TEST_DRIVER_DIR);
  platform->Boot();
  munmap(taken, kHigh - kLow);
  const emu::VirtualAddressChangeRecord& r = platform->GetCore().VirtualAddressChangeResult();
  EXPECT_TRUE(platform->Halted());
  EXPECT_NE(platform->HaltReason().find("no room for runtime memory"), std::string::npos) << platform->HaltReason();
  EXPECT_TRUE(r.runtimeCalls.empty());
  // The tables are where they were, and readable.
  EXPECT_EQ(platform->GetCore().SystemTable()->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
}

// The three drivers under the real change, in both settings: nothing faults; the PHAT's listener
// converts its error-record reserve, which lies in boot-services pool: a warning (the pointer is
// never followed at runtime).
TEST(VirtualAddressChangeRecord, TheProductDriversOnlyConvertTheirReserveInVain) {
  for (BootServicesReclaim reclaim : {kAfterChange, kAtExit}) {
    emu::Board board = emu::DefaultBoard();
    board.virtualAddressChange.reclaim = reclaim;
    emu::Platform platform(board);
    platform.Boot();
    const json report = emu::BuildBootReport(platform);
    std::multiset<std::string> found;
    for (const auto& phase : report["phases"])
      if (phase["phase"] == "virtual-address change")
        for (const char* list : {"faults", "rule_notes"})
          for (const auto& f : phase[list]) {
            found.insert(f["rule"].get<std::string>());
            EXPECT_EQ(f["agent"], "BoardPlatformDxe");
          }
    EXPECT_EQ(found, std::multiset<std::string>{"convert-outside-runtime"}) << emu::RenderBootReport(report);
    EXPECT_EQ(emu::CountDriverFaults(report), 0u);
    EXPECT_FALSE(platform.Halted());
  }
}

class OsBoardFile : public scenario::BoardFileFixture {};

TEST_F(OsBoardFile, OffsetAndReclaimAreReadAndChecked) {
  const emu::Board board = Load(Write("b.toml",
                                      "description = \"b\"\n[os]\nvirtual_address_offset = 0x200000000000\n"
                                      "boot_services_reclaim = \"at-exit-boot-services\"\n"));
  EXPECT_EQ(board.virtualAddressChange.offset, 0x200000000000ull);
  EXPECT_EQ(board.virtualAddressChange.reclaim, kAtExit);
  const emu::Board plain = Load(Write("p.toml", "description = \"p\"\n"));
  EXPECT_EQ(plain.virtualAddressChange.reclaim, kAfterChange);
  const scenario::RefusedFile refused[] = {
      {"unaligned", "description = \"x\"\n[os]\nvirtual_address_offset = 0x100000001\n", 3, "os.virtual_address_offset",
       "multiple of 4 KiB"},
      {"too small", "description = \"x\"\n[os]\nvirtual_address_offset = 0x1000\n", 3, "os.virtual_address_offset",
       "multiple of 4 KiB"},
      {"unknown reclaim", "description = \"x\"\n[os]\nboot_services_reclaim = \"never\"\n", 3,
       "os.boot_services_reclaim", "at-exit-boot-services"},
  };
  for (const auto& row : refused) scenario::ExpectRefused(Write("r.toml", row.text), row);
}

}  // namespace
