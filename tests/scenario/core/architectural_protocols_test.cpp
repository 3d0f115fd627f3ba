// The core does not hand over to the boot manager without every architectural protocol: after
// entering the drivers it checks the foundation's list and halts the boot in the driver-entry
// phase, naming what is missing, so that no image is loaded or device connected without the
// security protocols. The default board provides all but the security pair, which
// ImageSecurityDxe installs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/boards/default_board.h"
#include "platform/boot/board.h"
#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/boot/platform.h"
#include "platform/core/architectural_protocols.h"
#include "platform/core/core.h"
#include "platform/report/boot_report.h"
#include "tests/scenario/board_file_fixture.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/report_samples.h"

namespace {

using emu::Board;
using emu::Phase;
using emu::Platform;

// Who installed a protocol first in this boot ("" when nobody did).
std::string InstalledBy(Platform& platform, const EFI_GUID& guid) {
  for (const emu::ProtocolEvent& e : platform.GetCore().ProtocolEvents())
    if (e.action == "install" && GuidEquals(e.protocol, guid)) return e.agent;
  return "";
}

// A board step that takes one architectural protocol away before the drivers are entered.
emu::PlatformStep Uninstall(const char* name) {
  return [name](Platform& p) {
    EFI_BOOT_SERVICES* bs = p.GetCore().BootServices();
    EFI_GUID guid = emu::FindArchitecturalProtocol(name)->guid;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) return;
    for (UINTN i = 0; i < count; ++i) {
      void* interface = nullptr;
      if (!EFI_ERROR(bs->HandleProtocol(handles[i], &guid, &interface)))
        bs->UninstallProtocolInterface(handles[i], &guid, interface);
    }
    bs->FreePool(handles);
  };
}

TEST(ArchitecturalProtocols, TheDefaultBoardHasEveryOneTheSecurityPairFromItsDriver) {
  Platform platform(emu::DefaultBoard());
  platform.RunThrough(Phase::ReadyToBoot);
  EXPECT_TRUE(emu::MissingArchitecturalProtocols(platform.GetCore()).empty());
  platform.Boot();
  EXPECT_FALSE(platform.Halted());
  EXPECT_TRUE(platform.MissingArchitecturalProtocols().empty());
  ASSERT_EQ(emu::ArchitecturalProtocols().size(), 14u);
  for (const emu::ArchitecturalProtocol& p : emu::ArchitecturalProtocols()) {
    SCOPED_TRACE(p.name);
    const std::string by = InstalledBy(platform, p.guid);
    const bool security = std::string(p.name).find("SECURITY") != std::string::npos;
    if (security)
      EXPECT_EQ(by, "ImageSecurityDxe");
    else
      EXPECT_FALSE(by.empty());
  }
  // The boot manager ran: the images were judged by the security protocol.
  ASSERT_FALSE(platform.GetCore().ImageVerdicts().empty());
  for (const emu::ImageVerdict& v : platform.GetCore().ImageVerdicts()) EXPECT_TRUE(v.securityInstalled);
}

// The first allocation from driver entry whose failure makes ImageSecurityDxe's entry fail.
Board WithSecurityDriverFailingToStart() {
  for (uint64_t k = 1; k <= 64; ++k) {
    Board board = emu::DefaultBoard();
    board.steps[Phase::DriverEntry].push_back([k](Platform& p) { p.GetCore().FailAllocation(k); });
    Platform platform(board);
    platform.RunThrough(Phase::DriverEntry);
    const emu::DriverRun* security = scenario::FindDriver(platform, "ImageSecurityDxe");
    if (security != nullptr && EFI_ERROR(security->status)) return board;
  }
  ADD_FAILURE() << "no allocation failure stops ImageSecurityDxe's start";
  return emu::DefaultBoard();
}

TEST(ArchitecturalProtocols, TheCoreHaltsAfterDispatchNamingWhatIsMissing) {
  struct Row {
    const char* what;
    std::function<Board()> board;
    std::vector<std::string> missing;
  } rows[] = {
      {"ImageSecurityDxe fails closed at its start",
       WithSecurityDriverFailingToStart,
       {"EFI_SECURITY_ARCH_PROTOCOL", "EFI_SECURITY2_ARCH_PROTOCOL"}},
      {"no ImageSecurityDxe on the board",
       [] {
         Board b = emu::DefaultBoard();
         b.drivers = {"BoardPlatformDxe", "KavrelBootDxe"};
         return b;
       },
       {"EFI_SECURITY_ARCH_PROTOCOL", "EFI_SECURITY2_ARCH_PROTOCOL"}},
      {"no processor protocol",
       [] {
         Board b = emu::DefaultBoard();
         emu::ChipsetConfig(b)->cpuArchProtocol = false;
         return b;
       },
       {"EFI_CPU_ARCH_PROTOCOL"}},
      {"the timer and the variable write protocols taken away",
       [] {
         Board b = emu::DefaultBoard();
         b.steps[Phase::DriverEntry].push_back(Uninstall("EFI_VARIABLE_WRITE_ARCH_PROTOCOL"));
         b.steps[Phase::DriverEntry].push_back(Uninstall("EFI_TIMER_ARCH_PROTOCOL"));
         return b;
       },
       {"EFI_TIMER_ARCH_PROTOCOL", "EFI_VARIABLE_WRITE_ARCH_PROTOCOL"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Platform platform(row.board());
    platform.Boot();
    EXPECT_TRUE(platform.Halted());
    EXPECT_FALSE(platform.ResetByDriver());
    EXPECT_EQ(platform.HaltPhase(), Phase::DriverEntry);
    EXPECT_EQ(platform.HaltAgent(), emu::kDxeCoreAgent);
    EXPECT_EQ(platform.MissingArchitecturalProtocols(), row.missing);
    // Every driver was entered first; nothing of the boot manager ran.
    EXPECT_EQ(platform.Drivers().size(), platform.GetBoard().drivers.size());
    EXPECT_EQ(platform.Phases().size(), 1u);
    EXPECT_TRUE(platform.GetCore().ImageVerdicts().empty());
    const nlohmann::json report = scenario::Report(platform);
    EXPECT_EQ(report["halt"]["missing_architectural_protocols"], nlohmann::json(row.missing));
  }
}

class ArchitecturalProtocolsBootsim : public scenario::BoardFileFixture {};

TEST_F(ArchitecturalProtocolsBootsim, TheHaltIsExitStatusFourWithALineNamingTheProtocols) {
  const std::string file = Write(
      "no-security.toml",
      "base = \"default\"\ndescription = \"no security driver\"\n[core]\ndrivers = [\"BoardPlatformDxe\", \"KavrelBootDxe\"]\n");
  const scenario::CommandRun run = scenario::Bootsim("--board " + file);
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_NE(run.out.find("BOOT HALTED in driver entry: the DXE core entered every driver and does not start the boot "
                         "manager without the architectural protocols EFI_SECURITY_ARCH_PROTOCOL and "
                         "EFI_SECURITY2_ARCH_PROTOCOL; the later phases did not run\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("admitted (no security protocol installed)"), std::string::npos) << run.out;
  const scenario::CommandRun json = scenario::Bootsim("--board " + file + " --json");
  EXPECT_EQ(json.status, 4);
  const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(document.is_object()) << json.out;
  ASSERT_EQ(document["boots"].size(), 1u);
  const nlohmann::json& report = document["boots"][0];
  EXPECT_EQ(report["halt"]["agent"], "DXE core");
  EXPECT_EQ(report["halt"]["missing_architectural_protocols"].size(), 2u);
}

}  // namespace
