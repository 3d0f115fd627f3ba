// Image security on the booted board: what the default board's requests got, deferral across the
// end of DXE, and the halt at ready to lock when an external image ran in between.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "platform/core/status_code_router.h"
#include "platform/report/boot_report.h"
#include "platform/services/device_path_builder.h"
#include "platform/areas/image_security/image_loads.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/secure_boot_images.h"
#include "tests/scenario/report_samples.h"

namespace {

using emu::Board;
using emu::DevicePathBuilder;
using emu::Phase;
using emu::Platform;
using nlohmann::json;

std::vector<uint8_t> DiagnosticsPath() {
  const EFI_GUID partition = Guid("1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6");
  return DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x17, 0)
      .Sata(0, 0xFFFF, 0)
      .HardDrive(1, 0x800, 0x3FF800, partition)
      .File(u"\\EFI\\Tools\\Late.efi")
      .Bytes();
}
// Signed under the board's CA: Secure Boot admits it once deferral no longer holds it back.
const std::vector<uint8_t> kImage = scenario::SecureBootFixture("driver-sha256.efi");
const std::vector<uint8_t> kUnsignedImage = scenario::SecureBootFixture("app32.efi");

json SecuritySection(Platform& platform) { return scenario::Report(platform)["sections"]["imageSecurity"]; }

TEST(SecurityScenario, DefaultBoardAdmitsPlatformCodeDefersExternalCodeAndLoadsItAgainLater) {
  Platform platform(emu::DefaultBoard());
  platform.Boot();
  const json s = SecuritySection(platform);
  std::map<std::string, std::vector<std::string>> outcomes;  // label -> outcomes in order
  for (const json& r : s["requests"])
    outcomes[r["label"].get<std::string>() + " @" + r["phase"].get<std::string>()].push_back(
        r["outcome"].get<std::string>());
  const std::pair<const char*, const char*> expected[] = {
      {"chipset driver @end of DXE", "admitted (Success)"},
      {"storage driver @end of DXE", "admitted (Success)"},
      {"graphics option ROM @end of DXE", "admitted (Success)"},
      {"network card option ROM @end of DXE", "deferred (Access Denied)"},
      {"update driver @end of DXE", "deferred (Access Denied)"},
      {"diagnostics application @end of DXE", "deferred (Access Denied)"},
      {"old OS loader @ready to boot", "refused (Access Denied)"},
      {"OS loader @ready to boot", "admitted (Success)"},
  };
  for (const auto& [label, outcome] : expected) {
    ASSERT_EQ(outcomes[label].size(), 1u) << label;
    EXPECT_EQ(outcomes[label][0], outcome) << label;
  }
  // Loaded again once deferral is over, Secure Boot decides: the card's ROM is signed by an
  // unrelated CA, the update driver under the board's CA, the diagnostics application not at all.
  const auto& reloads = outcomes["deferred image, loaded again @connect controllers"];
  EXPECT_EQ(reloads,
            (std::vector<std::string>{"refused (Access Denied)", "admitted (Success)", "refused (Access Denied)"}));
  const auto& connects = outcomes["by boot manager @connect controllers"];
  EXPECT_EQ(connects, (std::vector<std::string>{"admitted (Success)", "admitted (Success)", "admitted (Success)",
                                                "refused (Security Violation)"}));

  ASSERT_EQ(s["deferredListings"].size(), 1u);
  const json& listing = s["deferredListings"][0];
  ASSERT_EQ(listing["images"].size(), 3u);
  EXPECT_EQ(listing["end"], "Not Found");
  for (const json& i : listing["images"]) {
    EXPECT_TRUE(i["imageNull"].get<bool>());
    EXPECT_EQ(i["imageSize"], 0);
    EXPECT_FALSE(i["bootOption"].get<bool>());
  }
  EXPECT_EQ(listing["images"][2]["path"],
            "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,1F3E5A77-2B4C-4D6E-8F90-A1B2C3D4E5F6,0x800,"
            "0x3FF800)/\\EFI\\Tools\\Diag.efi");
  EXPECT_TRUE(s["readyToLockHalt"].is_null());
  EXPECT_TRUE(platform.GetCore().Faults().empty());
  EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
  // The descriptor table came from its HOB and is republished, unchanged.
  const EFI_GUID tableGuid = Guid("00781ca1-5de3-405f-abb8-379c3c076984");
  EXPECT_NE(platform.GetCore().FindConfigurationTable(tableGuid), nullptr);
}

// One external image from the fixed disk, loaded at the start of a phase of the timeline.
TEST(SecurityScenario, AnExternalImageIsDeferredOnlyUntilTheEndOfDxe) {
  struct Row {
    Phase phase;
    EFI_STATUS status;
  } rows[] = {
      {Phase::DriverEntry, EFI_ACCESS_DENIED},  // before the driver started: no security protocol yet
      {Phase::EndOfDxe, EFI_ACCESS_DENIED},
      {Phase::Connect, EFI_SUCCESS},
      {Phase::ReadyToBoot, EFI_SUCCESS},
  };
  for (const Row& row : rows) {
    Board board = emu::DefaultBoard();
    auto log = std::make_shared<emu::ImageRequestLog>();
    // Twice in the same phase: recorded once, answered the same both times.
    for (int i = 0; i < 2; ++i)
      board.steps[row.phase].push_back(
          emu::LoadImageStep(log, row.phase, "late tool", "fixed disk", DiagnosticsPath(), kImage));
    Platform platform(board);
    platform.Boot();
    ASSERT_EQ(log->requests.size(), 2u);
    for (const auto& r : log->requests) {
      if (row.phase == Phase::DriverEntry) {
        EXPECT_FALSE(r.securityInstalled);
        EXPECT_EQ(r.status, EFI_SUCCESS);
      } else {
        EXPECT_EQ(r.status, row.status) << emu::PhaseName(row.phase);
      }
    }
    EXPECT_TRUE(SecuritySection(platform)["readyToLockHalt"].is_null()) << emu::PhaseName(row.phase);
    EXPECT_TRUE(platform.GetCore().Faults().empty());
  }
}

TEST(SecurityScenario, DeviceAdmissionRefusalsReachTheCoreForConnectsAndForLoads) {
  Board board = emu::DefaultBoard();
  auto log = std::make_shared<emu::ImageRequestLog>();
  const std::vector<uint8_t> usbFile = DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).File(u"\\x.efi").Bytes();
  board.steps[Phase::Connect].push_back(
      emu::LoadImageStep(log, Phase::Connect, "tool on the stick", "USB", usbFile, kImage));
  board.steps[Phase::Connect].push_back(emu::ConnectStep(log, Phase::Connect, "stick", "USB", usbFile));
  Platform platform(board);
  platform.Boot();
  ASSERT_EQ(log->requests.size(), 2u);
  EXPECT_EQ(log->requests[0].status, EFI_SECURITY_VIOLATION);
  EXPECT_EQ(log->requests[1].status, EFI_SECURITY_VIOLATION);
}

// The halt is an endless loop of the driver's ready-to-lock notification. The machine sees a
// processor that only spins and stops the boot in that phase; a status-code listener tells
// whether the driver reported the unrecoverable error first.
bool gIllegalStateReported = false;
EFI_STATUS EFIAPI HaltListener(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32, EFI_GUID* callerId,
                               EFI_STATUS_CODE_DATA*) {
  const EFI_GUID driver = Guid("f80697e9-7fd6-4665-8646-88e33ef71dfc");
  if (type == 0x90000002 && value == 0x03050007 && callerId != nullptr && GuidEquals(*callerId, driver))
    gIllegalStateReported = true;
  return EFI_SUCCESS;
}

TEST(SecurityScenario, AnExternalImageBetweenEndOfDxeAndReadyToLockHaltsTheBootThere) {
  const std::vector<uint8_t> none;
  struct Row {
    Phase loadPhase;
    const std::vector<uint8_t>* first;
    const std::vector<uint8_t>* second;  // loaded after the first, from another file
    bool halts;
  } rows[] = {
      {Phase::ReadyToLock, &kImage, &none, true},  // loaded at the start of ready to lock: after the end of DXE
      {Phase::EndOfDxe, &kImage, &none, false},    // loaded before the end of DXE: deferred, ready to lock passes
      // Refused by Secure Boot: it never ran, so ready to lock passes; an admitted one in either
      // order still halts.
      {Phase::ReadyToLock, &kUnsignedImage, &none, false},
      {Phase::ReadyToLock, &kUnsignedImage, &kImage, true},
      {Phase::ReadyToLock, &kImage, &kUnsignedImage, true},
  };
  for (const Row& row : rows) {
    gIllegalStateReported = false;
    Board board = emu::DefaultBoard();
    auto log = std::make_shared<emu::ImageRequestLog>();
    board.setup.push_back(
        [](Platform& platform) { platform.GetCore().StatusCodes().Register(HaltListener, TPL_HIGH_LEVEL); });
    board.steps[row.loadPhase].push_back(
        emu::LoadImageStep(log, row.loadPhase, "late tool", "fixed disk", DiagnosticsPath(), *row.first));
    if (!row.second->empty())
      board.steps[row.loadPhase].push_back(emu::LoadImageStep(
          log, row.loadPhase, "second tool", "fixed disk",
          DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).File(u"\\EFI\\Tools\\Other.efi").Bytes(),
          *row.second));
    Platform platform(board);
    platform.Boot();
    EXPECT_EQ(platform.Halted(), row.halts) << emu::PhaseName(row.loadPhase);
    EXPECT_EQ(gIllegalStateReported, row.halts);
    if (row.halts) {
      EXPECT_EQ(platform.HaltPhase(), Phase::ReadyToLock);
      EXPECT_EQ(platform.HaltAgent(), "ImageSecurityDxe");
      EXPECT_FALSE(platform.HasRun(Phase::ReadyToBoot)) << "nothing runs after the halt";
      const nlohmann::json report = scenario::Report(platform);
      EXPECT_EQ(report["halt"]["phase"], "ready to lock");
      EXPECT_NE(emu::RenderBootReport(report).find("BOOT HALTED in ready to lock: ImageSecurityDxe"),
                std::string::npos);
    } else {
      EXPECT_TRUE(platform.HasRun(Phase::VirtualAddressChange));
    }
  }
}

}  // namespace
