// One change of a board file takes its dependants with it: the graphics device with its option
// ROM, driver, console and aperture; the capsule results with "CapsuleLast"; the processors'
// unit with the MP services, the processor records and the MTRR section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/areas/provisioning/default_board_provisioning.h"
#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/boards/board_file.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/services/graphics_output.h"
#include "tests/scenario/board_file_fixture.h"
#include "support/uefi/capsule_report.h"
#include "support/uefi/mp_services.h"
#include "tests/scenario/command_run.h"

namespace {

using BoardFiles = scenario::BoardFileFixture;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// What of the graphics device a report can show: its device path (the option ROM's path starts
// with it), the option ROM image, the graphics driver and its version protocol, the option ROM's
// component in the PHAT's version data, the display modes, and a write-combining MTRR (only the
// aperture gets one).
const char* const kGraphicsTraces[] = {"Pci(0x2,0x0)",
                                       "graphics option ROM",
                                       "GraphicsDxe",
                                       "GraphicsDriverVersion",
                                       "4D8B2F61-7E0A-4A19-B56C-03F29E41D788",
                                       "1024x768",
                                       "800x600",
                                       " WC "};

// Lines of `report` that mention graphics and do not say it is absent. The firmware version
// record keeps its "GOP Version" element, with the version not available.
std::vector<std::string> GraphicsLines(const std::string& report) {
  std::vector<std::string> out;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    const std::string l = Lower(line);
    if (l.find("graphics") == std::string::npos && l.find("gop") == std::string::npos) continue;
    if (l.find("no device") != std::string::npos || l.find("absent") != std::string::npos ||
        l.find("not available") != std::string::npos || l.find("no graphics") != std::string::npos ||
        l.find("\"gop version\"") != std::string::npos)
      continue;
    out.push_back(line);
  }
  return out;
}

TEST_F(BoardFiles, TheGraphicsOffBoardHasNothingOfTheGraphicsLeft) {
  const scenario::CommandRun withGraphics = scenario::Bootsim("--board default");
  const scenario::CommandRun text = scenario::Bootsim("--board no-graphics");
  const scenario::CommandRun json = scenario::Bootsim("--board no-graphics --json");
  ASSERT_EQ(withGraphics.status, 0);
  ASSERT_EQ(text.status, 0) << text.out;
  ASSERT_EQ(json.status, 0);
  for (const char* trace : kGraphicsTraces) {
    SCOPED_TRACE(trace);
    EXPECT_NE(withGraphics.out.find(trace), std::string::npos);  // the probe finds it where it is
    EXPECT_EQ(text.out.find(trace), std::string::npos);
    EXPECT_EQ(Lower(json.out).find(Lower(trace)), std::string::npos);
  }
  // Lines that mention graphics only say it is absent (the board's own line aside).
  std::vector<std::string> lines = GraphicsLines(text.out);
  std::erase_if(lines, [](const std::string& l) { return l.starts_with("Board \"no-graphics\""); });
  EXPECT_TRUE(lines.empty()) << lines.front();
  // The provisioning application finds no display to ask for.
  EXPECT_NE(text.out.find("SetProvisioningDisplay() = Unsupported"), std::string::npos);
}

TEST_F(BoardFiles, TheDisplayModesComeFromTheFile) {
  struct Row {
    const char* what;
    const char* modes;
    std::vector<emu::GraphicsResolution> expected;
    const char* display;  // what the provisioning application leaves
  } rows[] = {
      {"two modes, the provisioning one second",
       "[{ width = 1280, height = 1024 }, { width = 800, height = 600 }]",
       {{1280, 1024}, {800, 600}},
       "SetProvisioningDisplay() = Success"},
      {"no mode at all", "[]", {}, "SetProvisioningDisplay() = Unsupported"},
      {"no 800x600 mode",
       "[{ width = 1920, height = 1080 }]",
       {{1920, 1080}},
       "SetProvisioningDisplay() = Unsupported"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = Write(
        "modes.toml", std::string("description = \"x\"\nbase = \"default\"\n[graphics]\nmodes = ") + row.modes + "\n");
    emu::Board board = Load(path);
    const emu::ProvisioningBoardConfig* config = emu::ProvisioningConfig(board);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->displayModes.size(), row.expected.size());
    emu::Platform platform(board);
    platform.RunThrough(emu::Phase::ReadyToLock);
    emu::GraphicsOutput* graphics = emu::ConsoleGraphicsOutput(platform.GetCore());
    ASSERT_NE(graphics, nullptr);  // a graphics output even with no mode
    ASSERT_EQ(graphics->Modes().size(), row.expected.size());
    for (size_t i = 0; i < row.expected.size(); ++i) {
      EXPECT_EQ(graphics->Modes()[i].width, row.expected[i].width);
      EXPECT_EQ(graphics->Modes()[i].height, row.expected[i].height);
    }
    const scenario::CommandRun run = scenario::Bootsim("--board " + path);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(row.display), std::string::npos) << run.out;
  }
}

// "CapsuleLast" follows a new list of capsule results: it names the newest (the highest index)
// unless the file names one, and an empty list leaves none. The board driver then dates each
// firmware management instance by the results up to it.
TEST_F(BoardFiles, CapsuleLastFollowsTheCapsuleList) {
  const std::string results = R"(
[[phat.capsules]]
index = 0
image_type = "6b3c2a50-41d7-4f2a-9c11-5e08a43d7219"
processed = 2026-11-30T09:41:07Z
[[phat.capsules]]
index = 3
image_type = "0c7e1d94-8a3b-4b65-b20f-316dc857e40a"
processed = 2026-12-24T18:00:00Z
[[phat.capsules]]
index = 1
image_type = "0c7e1d94-8a3b-4b65-b20f-316dc857e40a"
processed = 2026-12-02T14:05:00Z
)";
  const struct Row {
    const char* what;
    std::string text;
    const char* last;  // nullptr: no "CapsuleLast"
    const char* ecUpdate;
  } rows[] = {
      {"a new list", "[phat]\n" + results, "Capsule0003", "last updated 2026-12-24 18:00:00"},
      {"a new list and a last result named", "[phat]\ncapsule_last = \"Capsule0001\"\n" + results, "Capsule0001",
       "last updated 2026-12-02 14:05:00"},
      {"no results", "[phat]\ncapsules = []\n", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = Write("capsules.toml", "description = \"x\"\nbase = \"default\"\n" + row.text);
    emu::Board board = Load(path);
    EXPECT_TRUE(board.warnings.empty() || row.last == nullptr) << board.warnings.front().Text();
    emu::Platform platform(board);
    platform.RunThrough(emu::Phase::DriverEntry);
    const emu::Variable* last = platform.GetCore().Variables().Find(u"CapsuleLast", EFI_CAPSULE_REPORT_GUID);
    if (row.last == nullptr) {
      EXPECT_EQ(last, nullptr);
      continue;
    }
    ASSERT_NE(last, nullptr);
    const std::u16string name(row.last, row.last + std::strlen(row.last));
    std::vector<uint8_t> expected;
    for (char16_t c : name) expected.insert(expected.end(), {static_cast<uint8_t>(c), 0});
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(last->data, expected);
    const scenario::CommandRun run = scenario::Bootsim("--board " + path);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("{0C7E1D94-8A3B-4B65-B20F-316DC857E40A} EcFirmwareImage " + std::string(row.ecUpdate)),
              std::string::npos)
        << run.out;
  }
}

// A capsule result and a firmware management instance are matched by image type: one without the
// other is a warning on the line that left it alone.
TEST_F(BoardFiles, ACapsuleResultOrAnInstanceAloneIsAWarning) {
  const emu::Board board = Load(Write("alone.toml", R"(description = "x"
base = "default"
[[phat.fmps]]
name = "SystemFirmwareUpdateDxe"
image_type = "6b3c2a50-41d7-4f2a-9c11-5e08a43d7219"
[[phat.fmps]]
name = "DockFirmwareUpdateDxe"
image_type = "11111111-2222-3333-4444-555555555555"
)"));
  // The base board's results: the system image's and two of the embedded controller's, whose
  // instance the file's list leaves out.
  ASSERT_EQ(board.warnings.size(), 3u);
  EXPECT_EQ(board.warnings[0].key, "phat.fmps");
  EXPECT_NE(board.warnings[0].message.find("image type {0C7E1D94-8A3B-4B65-B20F-316DC857E40A} matches no firmware"),
            std::string::npos)
      << board.warnings[0].message;
  EXPECT_EQ(board.warnings[2].key, "phat.fmps[1].image_type");
  EXPECT_EQ(board.warnings[2].line, 8);
  EXPECT_NE(
      board.warnings[2].message.find("\"DockFirmwareUpdateDxe\" (image type {11111111-2222-3333-4444-555555555555}) "
                                     "has no capsule result"),
      std::string::npos)
      << board.warnings[2].message;
  // The default board has a result for each of its instances.
  EXPECT_TRUE(
      Load(Write("plain.toml", "description = \"x\"\nbase = \"default\"\n[phat]\nfpdt = true\n")).warnings.empty());
}

// [processors] in its unit: the count follows the packages, cores and threads; the MP services
// number and locate every processor by it, the processor records of each package carry its
// counts (cores with a processor that is there and enabled), and the MTRR section states it.
TEST_F(BoardFiles, TheProcessorsUnitReachesTheMpServicesTheRecordsAndTheMtrrSection) {
  struct Package {
    uint16_t cores, enabled, threads;
  };
  const struct Row {
    const char* what;
    const char* keys;
    size_t count;
    std::vector<Package> packages;
    size_t probe;  // a processor whose location is checked
    EFI_CPU_PHYSICAL_LOCATION location;
    const char* mtrrLine;
  } rows[] = {
      {"two packages, a core of the second all disabled",
       "packages = 2\ncores_per_package = 4\nthreads_per_core = 2\ndisabled = [9, 10, 11]\n",
       16,
       {{4, 4, 8}, {4, 3, 8}},
       13,
       {1, 2, 1},
       "16 processors (2 packages of 4 cores with 2 threads each)"},
      {"one thread per core",
       "packages = 3\ncores_per_package = 2\nthreads_per_core = 1\n",
       6,
       {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}},
       5,
       {2, 1, 0},
       "6 processors (3 packages of 2 cores with 1 thread each)"},
      {"a count alone, in the default unit",
       "count = 6\n",
       6,
       {{8, 3, 16}},
       5,
       {0, 2, 1},
       "6 processors (1 package of 8 cores with 2 threads each)"},
      {"the count given and agreeing",
       "count = 32\npackages = 2\n",
       32,
       {{8, 8, 16}, {8, 8, 16}},
       31,
       {1, 7, 1},
       "32 processors (2 packages of 8 cores with 2 threads each)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path =
        Write("unit.toml", std::string("description = \"x\"\nbase = \"default\"\n[processors]\n") + row.keys);
    emu::Board board = Load(path);
    EXPECT_TRUE(board.warnings.empty()) << board.warnings.front().Text();
    const emu::SmbiosBoardConfig* smbios = emu::SmbiosConfig(board);
    ASSERT_NE(smbios, nullptr);
    ASSERT_EQ(smbios->processors.size(), row.packages.size());
    for (size_t i = 0; i < row.packages.size(); ++i) {
      EXPECT_EQ(smbios->processors[i].socket, i);
      EXPECT_EQ(smbios->processors[i].cores, row.packages[i].cores) << "package " << i;
      EXPECT_EQ(smbios->processors[i].enabled, row.packages[i].enabled) << "package " << i;
      EXPECT_EQ(smbios->processors[i].threads, row.packages[i].threads) << "package " << i;
      // Each package has its caches, the first package's.
      EXPECT_EQ(std::count_if(smbios->caches.begin(), smbios->caches.end(),
                              [&](const emu::CacheHob& c) { return c.socket == i; }),
                3);
    }
    emu::Platform platform(board);
    platform.RunThrough(emu::Phase::ReadyToBoot);
    EFI_MP_SERVICES_PROTOCOL* mp = nullptr;
    EFI_GUID guid = EFI_MP_SERVICES_PROTOCOL_GUID;
    ASSERT_EQ(platform.GetCore().BootServices()->LocateProtocol(&guid, nullptr, reinterpret_cast<void**>(&mp)),
              EFI_SUCCESS);
    UINTN count = 0, enabled = 0;
    ASSERT_EQ(mp->GetNumberOfProcessors(mp, &count, &enabled), EFI_SUCCESS);
    EXPECT_EQ(count, row.count);
    EFI_PROCESSOR_INFORMATION info{};
    ASSERT_EQ(mp->GetProcessorInfo(mp, row.probe, &info), EFI_SUCCESS);
    EXPECT_EQ(info.Location.Package, row.location.Package);
    EXPECT_EQ(info.Location.Core, row.location.Core);
    EXPECT_EQ(info.Location.Thread, row.location.Thread);
    // The records as the board driver made them, and the MTRR section's head.
    const scenario::CommandRun run = scenario::Bootsim("--board " + path);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(row.mtrrLine), std::string::npos) << run.out;
    size_t at = 0;
    for (size_t i = 0; i < row.packages.size(); ++i) {
      at = run.out.find("type 4 (Processor Information)", at);
      ASSERT_NE(at, std::string::npos) << "package " << i;
      const auto field = [&](const char* name, unsigned value) {
        char text[64];
        std::snprintf(text, sizeof text, "%s: 0x%02X (%u)", name, value, value);
        EXPECT_NE(run.out.find(text, at), std::string::npos) << "package " << i << ": " << text;
        EXPECT_LT(run.out.find(text, at), run.out.find("type 4 (Processor Information)", at + 1)) << text;
      };
      field("Core Count", row.packages[i].cores);
      field("Core Enabled", row.packages[i].enabled);
      field("Thread Count", row.packages[i].threads);
      ++at;
    }
  }
}

// A processor record the file gives keeps what it says, counts that disagree with the processors
// said as warnings; a record of a package the processors do not fill too.
TEST_F(BoardFiles, AProcessorRecordThatDisagreesWithTheProcessorsIsAWarning) {
  const emu::Board board = Load(Write("lies.toml", R"(description = "x"
base = "default"
[processors]
packages = 1
[[smbios.processors]]
socket = 0
cores = 12
[[smbios.processors]]
socket = 1
)"));
  ASSERT_EQ(board.warnings.size(), 2u);
  EXPECT_EQ(board.warnings[0].key, "smbios.processors[0].cores");
  EXPECT_EQ(board.warnings[0].line, 7);
  EXPECT_NE(board.warnings[0].message.find("the record says 12; package 0 of [processors] has 8"), std::string::npos)
      << board.warnings[0].message;
  EXPECT_EQ(board.warnings[1].key, "smbios.processors[1].socket");
  EXPECT_NE(board.warnings[1].message.find("fill 1 package"), std::string::npos) << board.warnings[1].message;
  EXPECT_EQ(emu::SmbiosConfig(const_cast<emu::Board&>(board))->processors[0].cores, 12);
}

// The two-socket workstation's processor records as dmidecode reads them: two packages of 16
// cores, all enabled, 32 threads each.
TEST_F(BoardFiles, DmidecodeReadsTheTwoSocketBoardsProcessorRecords) {
  if (std::system("command -v dmidecode >/dev/null 2>&1") != 0) GTEST_SKIP() << "dmidecode is not installed";
  const std::string out = (dir_ / "export").string();
  ASSERT_EQ(scenario::Bootsim("--board two-socket-workstation --export " + out).status, 0);
  const std::string dmi = scenario::RunCommand("dmidecode --from-dump " + out + "/smbios.bin -t 4 2>&1").out;
  EXPECT_EQ(dmi.find("Invalid"), std::string::npos) << dmi;
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = dmi.find(text); at != std::string::npos; at = dmi.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Processor Information"), 2u) << dmi;
  for (const char* line : {"Core Count: 16\n", "Core Enabled: 16\n", "Thread Count: 32\n",
                           "Version: x86-64 Workstation Processor @ 2.90GHz"})
    EXPECT_EQ(count(line), 2u) << line << "\n" << dmi;
}

}  // namespace
