// What the default board holds for the ready-to-boot MTRR update, seen from a booted platform:
// the processors and the MTRRs the earlier phases leave on them, the host bridge's top of upper
// memory, the graphics aperture BAR, the large-window HOB, the MP services, and the "MTRRs"
// report section.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/report/boot_report.h"
#include "support/uefi/hob.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/report_samples.h"

namespace {

using emu::Board;
using emu::MtrrBoardConfig;
using emu::Phase;
using emu::Platform;

constexpr uint64_t kEcam = 0xC0000000;
constexpr uint64_t kHostBridge = kEcam;               // 0:0.0
constexpr uint64_t kGraphics = kEcam + (2ull << 15);  // 0:2.0

Board BoardWith(const std::function<void(MtrrBoardConfig&)>& change) {
  Board board = emu::DefaultBoard();
  MtrrBoardConfig* config = emu::MtrrConfig(board);
  EXPECT_NE(config, nullptr);
  if (config != nullptr && change) change(*config);
  return board;
}

TEST(MtrrPlatform, SixteenProcessorsOfOneModelWithTheMtrrsTheEarlierPhasesLeave) {
  Platform platform(emu::DefaultBoard());
  platform.Boot();
  emu::Machine& machine = platform.GetMachine();
  ASSERT_EQ(machine.CpuCount(), 16u);

  // The registers, written out: enabled with fixed ranges, default UC; fixed WB / UC / WP;
  // [0, 2 GiB) WB, the flash window WP, the aperture WC, seven pairs clear.
  emu::MtrrRegisters expected;
  expected.physicalAddressBits = 39;
  expected.defaultType = 0xC00;
  expected.fixed = {0x0606060606060606, 0x0606060606060606, 0,
                    0x0505050505050505, 0x0505050505050505, 0x0505050505050505,
                    0x0505050505050505, 0x0505050505050505, 0x0505050505050505,
                    0x0505050505050505, 0x0505050505050505};
  expected.variable = {{0x6, 0x7F80000800}, {0xFF000005, 0x7FFF000800}, {0x4000000001, 0x7FF0000800}};
  expected.variable.resize(10, {0, 0});

  const auto& snapshot = emu::MtrrsAtReadyToBoot(platform);
  ASSERT_EQ(snapshot.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    emu::Cpu& cpu = machine.CpuAt(i);
    EXPECT_EQ(cpu.ApicId(), i);
    EXPECT_EQ(cpu.IsBsp(), i == 0);
    EXPECT_EQ(cpu.Msr(kMsrMtrrCapability) & 0xFF, 10u);
    EXPECT_EQ(cpu.Cpuid(0x80000008, 0).eax & 0xFF, 39u);
    EXPECT_EQ(cpu.Cpuid(1, 0).edx & (1u << 12), 1u << 12) << "MTRR feature flag";
    EXPECT_EQ(snapshot[i], expected);
  }
  EXPECT_TRUE(platform.GetMachine().UnmappedAccesses().empty());
}

TEST(MtrrPlatform, KnobsChangeProcessorsAndMtrrs) {
  Platform platform(BoardWith([](MtrrBoardConfig& c) {
    c.processorCount = 4;
    c.variableMtrrCount = 8;
    c.physicalAddressBits = 46;
    c.mtrrs = emu::DefaultEarlyMtrrs(c);
    c.processorMtrrs[2] = c.mtrrs;
    c.processorMtrrs[2].variable[1] = {0, 0};  // processor 2 missed the flash window
  }));
  platform.RunThrough(Phase::ReadyToBoot);
  const auto& snapshot = emu::MtrrsAtReadyToBoot(platform);
  ASSERT_EQ(snapshot.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(platform.GetMachine().CpuAt(i).Msr(kMsrMtrrCapability) & 0xFF, 8u);
    EXPECT_EQ(snapshot[i].physicalAddressBits, 46u);
    ASSERT_EQ(snapshot[i].variable.size(), 8u);
    EXPECT_EQ(snapshot[i].variable[0], (std::pair<uint64_t, uint64_t>{0x6, 0x3FFF80000800}));
    EXPECT_EQ(snapshot[i].variable[1].second != 0, i != 2);
  }
}

TEST(MtrrPlatform, HostBridgeAndGraphicsRegistersThroughTheConfigurationWindow) {
  struct Row {
    const char* name;
    std::function<void(MtrrBoardConfig&)> change;
    uint32_t topLow, topHigh;  // 0xA8, 0xAC as read
    bool topWritable;
    uint16_t graphicsVendor;
    uint32_t barLow, barHigh;      // 0x18, 0x1C as read
    uint32_t probeLow, probeHigh;  // after writing all ones
  };
  const Row rows[] = {
      {"default", {}, 0x80000001, 0x4, false, 0x7A5C, 0x0000000C, 0x40, 0xF000000C, 0xFFFFFFFF},
      {"unlocked, 34 GiB",
       [](MtrrBoardConfig& c) {
         c.topOfUpperMemory = 0x880000000;
         c.topOfUpperMemoryLocked = false;
       },
       0x80000000, 0x8, true, 0x7A5C, 0x0000000C, 0x40, 0xF000000C, 0xFFFFFFFF},
      {"1 GiB aperture at 64 GiB",
       [](MtrrBoardConfig& c) {
         c.apertureBase = 0x1000000000;
         c.apertureSize = 0x40000000;
       },
       0x80000001, 0x4, false, 0x7A5C, 0x0000000C, 0x10, 0xC000000C, 0xFFFFFFFF},
      {"no graphics device", [](MtrrBoardConfig& c) { c.graphicsDevice = false; }, 0x80000001, 0x4, false, 0xFFFF,
       0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Platform platform(BoardWith(row.change));
    platform.Boot();
    emu::Machine& m = platform.GetMachine();
    EXPECT_EQ(m.MmioRead(kHostBridge + 0xA8, 4), row.topLow);
    EXPECT_EQ(m.MmioRead(kHostBridge + 0xAC, 4), row.topHigh);
    m.MmioWrite(kHostBridge + 0xA8, 4, 0x40000000);
    EXPECT_EQ(m.MmioRead(kHostBridge + 0xA8, 4), row.topWritable ? 0x40000000u : row.topLow);
    EXPECT_EQ(m.MmioRead(kGraphics, 2), row.graphicsVendor);
    EXPECT_EQ(m.MmioRead(kGraphics + 0x18, 4), row.barLow);
    EXPECT_EQ(m.MmioRead(kGraphics + 0x1C, 4), row.barHigh);
    m.MmioWrite(kGraphics + 0x18, 4, 0xFFFFFFFF);
    m.MmioWrite(kGraphics + 0x1C, 4, 0xFFFFFFFF);
    EXPECT_EQ(m.MmioRead(kGraphics + 0x18, 4), row.probeLow);
    EXPECT_EQ(m.MmioRead(kGraphics + 0x1C, 4), row.probeHigh);
    // A platform reset brings back what the earlier phases set.
    m.Reset();
    EXPECT_EQ(m.MmioRead(kGraphics + 0x1C, 4), row.barHigh);
    EXPECT_EQ(m.MmioRead(kHostBridge + 0xA8, 4), row.topLow);
  }
}

// The data of every GUID HOB with that name in the HOB list the drivers get.
std::vector<std::vector<uint8_t>> GuidHobs(Platform& platform, const EFI_GUID& name) {
  std::vector<std::vector<uint8_t>> found;
  auto* p = static_cast<const uint8_t*>(platform.GetCore().FindConfigurationTable(EFI_HOB_LIST_GUID));
  while (p != nullptr) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(p);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength == 0) break;
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      const auto* hob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(p);
      if (GuidEquals(hob->Name, name)) found.emplace_back(p + sizeof(EFI_HOB_GUID_TYPE), p + header->HobLength);
    }
    p += header->HobLength;
  }
  return found;
}

TEST(MtrrPlatform, LargeWindowHobCarriesItsByteOrIsLeftOut) {
  for (std::optional<uint8_t> byte : {std::optional<uint8_t>(0), std::optional<uint8_t>(1), std::optional<uint8_t>()}) {
    SCOPED_TRACE(byte ? std::to_string(*byte) : "absent");
    Platform platform(BoardWith([&](MtrrBoardConfig& c) { c.largeWindowHob = byte; }));
    platform.RunThrough(Phase::DriverEntry);
    const auto hobs = GuidHobs(platform, emu::kLargeWindowHobGuid);
    ASSERT_EQ(hobs.size(), byte ? 1u : 0u);
    if (byte) {
      ASSERT_FALSE(hobs[0].empty());
      EXPECT_EQ(hobs[0][0], *byte);
    }
  }
}

TEST(MtrrPlatform, MpServicesAreThereBeforeTheDriversRunUnlessTheBoardLacksThem) {
  struct Row {
    const char* name;
    std::function<void(MtrrBoardConfig&)> change;
    bool installed;
    UINTN enabled;
  };
  const Row rows[] = {
      {"default", {}, true, 16},
      {"two APs disabled",
       [](MtrrBoardConfig& c) {
         c.disabledProcessors = {3, 9};
       },
       true, 14},
      {"no MP services", [](MtrrBoardConfig& c) { c.mpServices = false; }, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Platform platform(BoardWith(row.change));
    platform.RunThrough(Phase::DriverEntry);
    const auto& events = platform.GetCore().ProtocolEvents();
    size_t installedAt = events.size(), firstDriverEvent = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
      if (GuidEquals(events[i].protocol, EFI_MP_SERVICES_PROTOCOL_GUID) && events[i].action == "install")
        installedAt = std::min(installedAt, i);
      if (events[i].agent == "BoardPlatformDxe") firstDriverEvent = std::min(firstDriverEvent, i);
    }
    ASSERT_EQ(installedAt < events.size(), row.installed);
    EXPECT_EQ(emu::MpServicesOf(platform) != nullptr, row.installed);
    if (!row.installed) continue;
    EXPECT_LT(installedAt, firstDriverEvent);
    EXPECT_EQ(events[installedAt].agent, "platform");
    auto* mp = static_cast<EFI_MP_SERVICES_PROTOCOL*>(events[installedAt].interface);
    UINTN total = 0, enabled = 0;
    ASSERT_EQ(mp->GetNumberOfProcessors(mp, &total, &enabled), EFI_SUCCESS);
    EXPECT_EQ(total, 16u);
    EXPECT_EQ(enabled, row.enabled);
  }
}

TEST(MtrrPlatform, RebootLeavesTheSameProcessorsWithTheirMtrrsProgrammedAgain) {
  Platform platform(emu::DefaultBoard());
  platform.Boot();
  const std::vector<emu::MtrrRegisters> first = emu::MtrrsAtReadyToBoot(platform);
  platform.Reboot();
  platform.Boot();
  EXPECT_EQ(platform.GetMachine().CpuCount(), 16u);
  EXPECT_EQ(emu::MtrrsAtReadyToBoot(platform), first);
}

TEST(MtrrPlatform, ReportSectionShowsEveryProcessorReadably) {
  struct Row {
    const char* name;
    std::function<void(MtrrBoardConfig&)> change;
    std::vector<std::string> lines;  // parts of the text, in order
  };
  const Row rows[] = {
      {"default",
       {},
       {"MTRRs\n",
        "  16 processors (1 package of 8 cores with 2 threads each), 10 variable MTRRs each, 39-bit physical addresses\n",
        "  StartupAllAPs by BoardPlatformDxe: a procedure of BoardPlatformDxe ran on processors 1-15: Success\n",
        "  at the start of ready to boot:\n",
        "    processor 0 (APIC id 0, boot processor)\n",
        "      default       MTRRs on, fixed MTRRs on, default type UC (MSR 0x2FF = 0xC00)\n",
        "      fixed 0x250   [0x0, 0x80000) 512 KiB WB\n",
        "      fixed 0x259   [0xA0000, 0xC0000) 128 KiB UC\n",
        "      fixed 0x26F   [0xF8000, 0x100000) 32 KiB WP\n",
        "      variable 0    [0x0, 0x80000000) 2 GiB WB (base 0x6, mask 0x7F80000800)\n",
        "      variable 1    [0xFF000000, 0x100000000) 16 MiB WP (base 0xFF000005, mask 0x7FFF000800)\n",
        "      variable 2    [0x4000000000, 0x4010000000) 256 MiB WC (base 0x4000000001, mask 0x7FF0000800)\n",
        "      variables 3-9 not in use\n",
        "      effective memory map:\n",
        "        [0x0, 0xA0000) 640 KiB WB\n",
        "        [0x100000, 0x80000000) 2047 MiB WB\n",
        "        [0x4000000000, 0x4010000000) 256 MiB WC\n",
        "        [0x4010000000, 0x8000000000) 255.75 GiB UC\n",
        "    processors 1-15: same as processor 0\n",
        "  after the boot:\n"}},
      {"two APs disabled",
       [](MtrrBoardConfig& c) {
         c.disabledProcessors = {3, 9};
       },
       {"  StartupAllAPs by BoardPlatformDxe: a procedure of BoardPlatformDxe ran on processors 1-2, 4-8, 10-15: "
        "Success\n"}},
      {"processor 5 differs",
       [](MtrrBoardConfig& c) {
         c.processorMtrrs[5] = c.mtrrs;
         c.processorMtrrs[5].fixed[2] = 0x0101010101010101;
       },
       {"  at the start of ready to boot:\n", "    processors 1-4, 6-15: same as processor 0\n",
        "    DIFFERS FROM PROCESSOR 0: processor 5 (APIC id 5)\n",
        "      fixed 0x259   [0xA0000, 0xC0000) 128 KiB WC\n", "  after the boot:\n"}},
      {"no MP services",
       [](MtrrBoardConfig& c) { c.mpServices = false; },
       {"  no EFI_MP_SERVICES_PROTOCOL on this board\n", "    processors 1-15: same as processor 0\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Platform platform(BoardWith(row.change));
    platform.Boot();
    const nlohmann::json report = scenario::Report(platform);
    ASSERT_TRUE(report["sections"].contains("MTRRs"));
    const nlohmann::json& section = report["sections"]["MTRRs"];
    EXPECT_EQ(section["processorCount"], 16);
    EXPECT_TRUE(section["atReadyToBoot"]["taken"].get<bool>());
    ASSERT_EQ(section["atReadyToBoot"]["processors"].size(), 16u);
    ASSERT_EQ(section["afterBoot"]["processors"].size(), 16u);
    // Each distinct register set once, with the processors holding it.
    const auto& states = section["atReadyToBoot"]["states"];
    const bool differs = std::string(row.name) == "processor 5 differs";
    ASSERT_EQ(states.size(), differs ? 2u : 1u);
    std::vector<size_t> holders;
    for (size_t i = 0; i < 16; ++i)
      if (!differs || i != 5) holders.push_back(i);
    EXPECT_EQ(states[0]["processors"].get<std::vector<size_t>>(), holders);
    if (differs) EXPECT_EQ(states[1]["processors"].get<std::vector<size_t>>(), std::vector<size_t>{5});
    for (const auto& p : section["atReadyToBoot"]["processors"])
      EXPECT_EQ(p["state"], p["index"] == 5 && differs ? 1 : 0) << p["index"];
    // After the boot the update made every processor it ran on alike; one it did not run on
    // (disabled, or no MP services) keeps a state of its own.
    if (std::string(row.name) == "default") EXPECT_EQ(section["afterBoot"]["states"].size(), 1u);
    size_t held = 0;
    for (const auto& s : section["afterBoot"]["states"]) held += s["processors"].size();
    EXPECT_EQ(held, 16u);
    const auto& p0 = states[0]["registers"];
    EXPECT_EQ(p0["variable"][2]["range"]["type"], "WC");
    EXPECT_EQ(p0["variable"][2]["range"]["size"], "256 MiB");
    EXPECT_EQ(p0["default"]["type"], "UC");
    const auto& map0 = states[0]["effectiveMap"];
    ASSERT_EQ(map0.size(), 9u);
    EXPECT_EQ(map0[5], (nlohmann::json{{"base", "0xFF000000"},
                                       {"end", "0x100000000"},
                                       {"size", "16 MiB"},
                                       {"type", "WP"},
                                       {"register", "effective"}}));

    const std::string text = emu::RenderBootReport(report, platform.GetBoard());
    size_t at = text.find("\nMTRRs\n");
    ASSERT_NE(at, std::string::npos) << text;
    for (const std::string& line : row.lines) {
      const size_t next = text.find(line, at);
      EXPECT_NE(next, std::string::npos) << "missing or out of order: " << line << "\n" << text.substr(at, 3000);
      if (next != std::string::npos) at = next;
    }
  }
}

TEST(MtrrPlatform, ReportHoldsEqualProcessorsStateOnce) {
  // 256 processors with the update's equal MTRRs: one decoded state per snapshot, naming all 256,
  // where each processor once carried its own copy.
  Platform platform(BoardWith([](MtrrBoardConfig& c) {
    c.processorCount = 256;
    c.mtrrs = emu::DefaultEarlyMtrrs(c);
  }));
  platform.Boot();
  const nlohmann::json report = scenario::Report(platform);
  for (const char* snapshot : {"atReadyToBoot", "afterBoot"}) {
    SCOPED_TRACE(snapshot);
    const nlohmann::json& s = report["sections"]["MTRRs"][snapshot];
    ASSERT_EQ(s["states"].size(), 1u);
    EXPECT_EQ(s["states"][0]["processors"].size(), 256u);
    ASSERT_EQ(s["processors"].size(), 256u);
    for (const auto& p : s["processors"]) EXPECT_FALSE(p.contains("registers"));
  }
  const std::string text = emu::RenderBootReport(report, platform.GetBoard());
  EXPECT_NE(text.find("    processors 1-255: same as processor 0\n"), std::string::npos);
}

TEST(MtrrPlatform, ReportSectionSaysWhenReadyToBootWasNotReached) {
  Platform platform(emu::DefaultBoard());
  platform.RunThrough(Phase::AllDriversConnected);
  const nlohmann::json report = scenario::Report(platform);
  const nlohmann::json& section = report["sections"]["MTRRs"];
  EXPECT_FALSE(section["atReadyToBoot"]["taken"].get<bool>());
  const std::string text = emu::RenderBootReport(report, platform.GetBoard());
  EXPECT_NE(text.find("  at the start of ready to boot:\n    not reached\n"), std::string::npos) << text;
}

}  // namespace
