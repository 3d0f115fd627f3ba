// The board driver's MTRR update at ready to boot, seen on the emulated processors: the memory map
// every processor ends up with, the regions retyped to UC, WB up to the top of upper memory, the
// fall-back to the current default type, the write on every application processor under the
// register-change protocol, and what happens without MTRRs or MP services.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/cpu.h"
#include "platform/machine/mtrr_effective_map.h"
#include "platform/report/boot_report.h"
#include "support/uefi/guid.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/report_samples.h"

namespace {

using emu::Board;
using emu::EffectiveRange;
using emu::MtrrBoardConfig;
using emu::MtrrRegisters;
using emu::Phase;
using emu::Platform;

constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
constexpr uint64_t kTop39 = 1ull << 39;
constexpr int UC = emu::kMtrrUc, WC = emu::kMtrrWc, WP = emu::kMtrrWp, WB = emu::kMtrrWb;

// The first MiB as the earlier phase leaves it in the fixed MTRRs; the update keeps it.
const std::vector<EffectiveRange> kFirstMiB = {{0, 0xA0000, WB}, {0xA0000, 0x20000, UC}, {0xC0000, 0x40000, WP}};

std::vector<EffectiveRange> WithFirstMiB(std::vector<EffectiveRange> above) {
  std::vector<EffectiveRange> map = kFirstMiB;
  map.insert(map.end(), above.begin(), above.end());
  return emu::MergeEffectiveRanges(map);
}

bool IsMtrrMsr(uint32_t index) {
  return index == kMsrMtrrDefaultType || (index >= 0x200 && index < 0x240) || index == 0x250 || index == 0x258 ||
         index == 0x259 || (index >= 0x268 && index <= 0x26F);
}

size_t MtrrWrites(const emu::Cpu& cpu) {
  size_t n = 0;
  for (const emu::CpuEvent& e : cpu.Events()) n += e.kind == emu::CpuEventKind::kWriteMsr && IsMtrrMsr(e.index);
  return n;
}

// Without the graphics device no one asks the processor's protocol for WC: a WC MTRR over the
// aperture is then one the earlier phase left (in the pair after the flash window's).
void EarlierPhaseApertureMtrr(MtrrBoardConfig& c) {
  c.mtrrs.variable[2] = emu::VariableMtrrPair(c.apertureBase, c.apertureSize, WC, c.physicalAddressBits);
}

// The processor's protocol refuses both write-combining attempts (and the flash window's change
// between them), so no MTRR covers the aperture.
void RefuseWriteCombining(Board& board) {
  emu::ChipsetConfig(board)->setMemoryAttributesAnswers = {EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                                                           EFI_OUT_OF_RESOURCES};
}

struct Booted {
  std::unique_ptr<Platform> platform;
  std::vector<MtrrRegisters> before, after;
};

Booted BootThroughReadyToBoot(const std::function<void(MtrrBoardConfig&, Board&)>& change) {
  Board board = emu::DefaultBoard();
  MtrrBoardConfig* config = emu::MtrrConfig(board);
  EXPECT_NE(config, nullptr);
  if (change) change(*config, board);
  Booted out;
  out.platform = std::make_unique<Platform>(board);
  // The processor logs from here on show the update's writes alone (the processor's protocol
  // wrote the aperture's MTRR when PCI enumeration completed).
  out.platform->RunThrough(Phase::AllDriversConnected);
  for (size_t i = 0; i < out.platform->GetMachine().CpuCount(); ++i) out.platform->GetMachine().CpuAt(i).ClearEvents();
  out.platform->RunThrough(Phase::ReadyToBoot);
  out.before = emu::MtrrsAtReadyToBoot(*out.platform);
  for (size_t i = 0; i < out.platform->GetMachine().CpuCount(); ++i) {
    out.after.push_back(emu::ReadProcessorMtrrs(*out.platform, i));
  }
  EXPECT_TRUE(out.platform->GetCore().Faults().empty());
  EXPECT_TRUE(out.platform->FindLeaks().empty());
  return out;
}

// Without the graphics device the aperture's MTRR is not retyped: from 1 MiB up, the map of the
// default board with the aperture still WC.
const std::vector<EffectiveRange> kApertureKeptWc = {
    {kMiB, 2 * kGiB - kMiB, WB},  {2 * kGiB, 2 * kGiB, UC},
    {4 * kGiB, 28 * kGiB, WB},    {32 * kGiB, 224 * kGiB, UC},
    {256 * kGiB, 256 * kMiB, WC}, {256 * kGiB + 256 * kMiB, kTop39 - 256 * kGiB - 256 * kMiB, UC}};

struct MapRow {
  const char* name;
  std::function<void(MtrrBoardConfig&, Board&)> change;
  std::vector<EffectiveRange> above1MiB;  // the effective map from 1 MiB up, on every processor
  int defaultType;
};

TEST(MtrrReadyToBoot, EveryProcessorEndsWithTheExpectedMemoryMap) {
  const MapRow rows[] = {
      {"default board: flash and aperture UC, WB up to the next power of two above 18 GiB",
       nullptr,
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 2 * kGiB, UC},
        {4 * kGiB, 28 * kGiB, WB},
        {32 * kGiB, kTop39 - 32 * kGiB, UC}},
       WB},
      {"no graphics device: the aperture keeps its WC, too many exceptions for WB as default",
       [](MtrrBoardConfig& c, Board&) {
         c.graphicsDevice = false;
         EarlierPhaseApertureMtrr(c);
       },
       kApertureKeptWc, UC},
      {"no graphics device, large window HOB absent: no effect",
       [](MtrrBoardConfig& c, Board&) {
         c.graphicsDevice = false;
         EarlierPhaseApertureMtrr(c);
         c.largeWindowHob.reset();
       },
       kApertureKeptWc, UC},
      {"no graphics device, large window HOB 1: the window is UC (computed after the fall-back)",
       [](MtrrBoardConfig& c, Board&) {
         c.graphicsDevice = false;
         EarlierPhaseApertureMtrr(c);
         c.largeWindowHob = 1;
       },
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 2 * kGiB, UC},
        {4 * kGiB, 28 * kGiB, WB},
        {32 * kGiB, kTop39 - 32 * kGiB, UC}},
       UC},
      {"no graphics device, a large window HOB without its data byte: asks for nothing",
       [](MtrrBoardConfig& c, Board& board) {
         c.graphicsDevice = false;
         EarlierPhaseApertureMtrr(c);
         c.largeWindowHob.reset();
         board.hobs.push_back([](emu::HobListBuilder& hobs) { hobs.AddGuid(emu::kLargeWindowHobGuid, nullptr, 0); });
       },
       kApertureKeptWc, UC},
      {"a flash window MTRR that is not WP is not retyped",
       [](MtrrBoardConfig& c, Board&) {
         for (auto& pair : c.mtrrs.variable)
           if ((pair.first & ~0xFFFull) == 0xFF000000) pair.first = 0xFF000000 | emu::kMtrrWt;
       },
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 0xFF000000 - 2 * kGiB, UC},
        {0xFF000000, 16 * kMiB, emu::kMtrrWt},
        {4 * kGiB, 28 * kGiB, WB},
        {32 * kGiB, kTop39 - 32 * kGiB, UC}},
       UC},
      {"top of upper memory 34 GiB after WB up to 4 GiB: WB up to 64 GiB",
       [](MtrrBoardConfig& c, Board&) {
         c.topOfUpperMemory = 34 * kGiB;
         c.mtrrs.variable[0] = emu::VariableMtrrPair(0, 4 * kGiB, WB, 39);
       },
       {{kMiB, 0xFF000000 - kMiB, WB},
        {0xFF000000, 16 * kMiB, UC},
        {4 * kGiB, 60 * kGiB, WB},
        {64 * kGiB, kTop39 - 64 * kGiB, UC}},
       WB},
      {"35-bit address space: 64 GiB does not fit, halved to the top of the space",
       [](MtrrBoardConfig& c, Board&) {
         c.physicalAddressBits = 35;
         c.graphicsDevice = false;
         c.topOfUpperMemory = 34 * kGiB;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {{kMiB, 2 * kGiB - kMiB, WB}, {2 * kGiB, 2 * kGiB, UC}, {4 * kGiB, 28 * kGiB, WB}},
       WB},
      {"four variable MTRRs: WB as default needs more, the current default type stays",
       [](MtrrBoardConfig& c, Board&) {
         c.variableMtrrCount = 4;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 2 * kGiB, UC},
        {4 * kGiB, 28 * kGiB, WB},
        {32 * kGiB, kTop39 - 32 * kGiB, UC}},
       UC},
      {"an aperture at 20 GiB on a board with 18 GiB: retyped UC, and the WB extension leaves it UC",
       [](MtrrBoardConfig& c, Board&) {
         c.apertureBase = 20 * kGiB;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 2 * kGiB, UC},
        {4 * kGiB, 16 * kGiB, WB},
        {20 * kGiB, 256 * kMiB, UC},
        {20 * kGiB + 256 * kMiB, 12 * kGiB - 256 * kMiB, WB},
        {32 * kGiB, kTop39 - 32 * kGiB, UC}},
       WB},
      {"no graphics device and a WC aperture at 20 GiB: the WB extension leaves it WC (too many exceptions for WB as default)",
       [](MtrrBoardConfig& c, Board&) {
         c.apertureBase = 20 * kGiB;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
         EarlierPhaseApertureMtrr(c);
         c.graphicsDevice = false;  // the earlier phase's WC MTRR stays, nobody retypes it
       },
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 2 * kGiB, UC},
        {4 * kGiB, 16 * kGiB, WB},
        {20 * kGiB, 256 * kMiB, WC},
        {20 * kGiB + 256 * kMiB, 12 * kGiB - 256 * kMiB, WB},
        {32 * kGiB, kTop39 - 32 * kGiB, UC}},
       UC},
      {"top of upper memory 300 GiB with the large window asked for: the extension leaves it UC",
       [](MtrrBoardConfig& c, Board&) {
         c.topOfUpperMemory = 300 * kGiB;
         c.largeWindowHob = 1;
       },
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 2 * kGiB, UC},
        {4 * kGiB, 252 * kGiB, WB},
        {256 * kGiB, 256 * kGiB, UC}},
       WB},
      {"an aperture MTRR nested in a larger WC MTRR after the flash slot is still found and retyped",
       [](MtrrBoardConfig& c, Board&) {
         c.mtrrs.variable.clear();
         c.mtrrs.variable.push_back(emu::VariableMtrrPair(0, 2 * kGiB, WB, 39));
         c.mtrrs.variable.push_back(emu::VariableMtrrPair(0xFF000000, 16 * kMiB, WP, 39));
         c.mtrrs.variable.push_back(emu::VariableMtrrPair(256 * kGiB, 512 * kMiB, WC, 39));
         c.mtrrs.variable.push_back(emu::VariableMtrrPair(256 * kGiB + 256 * kMiB, 256 * kMiB, WC, 39));
         c.mtrrs.variable.resize(c.variableMtrrCount, {0, 0});
         c.apertureBase = 256 * kGiB + 256 * kMiB;
       },
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 2 * kGiB, UC},
        {4 * kGiB, 28 * kGiB, WB},
        {32 * kGiB, 224 * kGiB, UC},
        {256 * kGiB, 256 * kMiB, WC},
        {256 * kGiB + 256 * kMiB, 256 * kMiB, UC},
        {256 * kGiB + 512 * kMiB, kTop39 - 256 * kGiB - 512 * kMiB, UC}},
       UC},
      {"an aperture at 20 GiB whose write-combining failed (no MTRR over it): the WB extension keeps it UC",
       [](MtrrBoardConfig& c, Board& board) {
         RefuseWriteCombining(board);
         c.apertureBase = 20 * kGiB;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
         c.mtrrs.variable.resize(2);  // the flash window's and the low memory's only
         c.mtrrs.variable.resize(c.variableMtrrCount, {0, 0});
       },
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 2 * kGiB, UC},
        {4 * kGiB, 16 * kGiB, WB},
        {20 * kGiB, 256 * kMiB, UC},
        {20 * kGiB + 256 * kMiB, 12 * kGiB - 256 * kMiB, WB},
        {32 * kGiB, kTop39 - 32 * kGiB, UC}},
       WB},
      {"the same aperture with the large-window HOB: its 128 GiB window as the aperture step reads it stays UC",
       [](MtrrBoardConfig& c, Board& board) {
         RefuseWriteCombining(board);
         c.apertureBase = 20 * kGiB;
         c.largeWindowHob = 1;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
         c.mtrrs.variable.resize(2);
         c.mtrrs.variable.resize(c.variableMtrrCount, {0, 0});
       },
       {{kMiB, 2 * kGiB - kMiB, WB},
        {2 * kGiB, 2 * kGiB, UC},
        {4 * kGiB, 16 * kGiB, WB},
        {20 * kGiB, kTop39 - 20 * kGiB, UC}},
       WB},
      {"38-bit address space with the large-window HOB: the window lies beyond it, the update goes on",
       [](MtrrBoardConfig& c, Board&) {
         c.physicalAddressBits = 38;
         c.graphicsDevice = false;
         c.largeWindowHob = 1;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {{kMiB, 2 * kGiB - kMiB, WB}, {2 * kGiB, 2 * kGiB, UC}, {4 * kGiB, 28 * kGiB, WB}, {32 * kGiB, 224 * kGiB, UC}},
       WB},
      {"36-bit address space with the large-window HOB: the same from 4 GiB to the top of the space",
       [](MtrrBoardConfig& c, Board&) {
         c.physicalAddressBits = 36;
         c.graphicsDevice = false;
         c.largeWindowHob = 1;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {{kMiB, 2 * kGiB - kMiB, WB}, {2 * kGiB, 2 * kGiB, UC}, {4 * kGiB, 28 * kGiB, WB}, {32 * kGiB, 32 * kGiB, UC}},
       WB},
      {"top of upper memory below 4 GiB: no WB added",
       [](MtrrBoardConfig& c, Board&) { c.topOfUpperMemory = 2 * kGiB; },
       {{kMiB, 2 * kGiB - kMiB, WB}, {2 * kGiB, kTop39 - 2 * kGiB, UC}},
       WB},
  };
  for (const MapRow& row : rows) {
    SCOPED_TRACE(row.name);
    Booted booted = BootThroughReadyToBoot(row.change);
    ASSERT_FALSE(booted.after.empty());
    std::vector<EffectiveRange> expected = WithFirstMiB(row.above1MiB);
    for (size_t i = 0; i < booted.after.size(); ++i) {
      const MtrrRegisters& after = booted.after[i];
      EXPECT_EQ(emu::EffectiveMapOfRegisters(after), expected)
          << "processor " << i << ": " << emu::EffectiveMapText(emu::EffectiveMapOfRegisters(after));
      EXPECT_EQ(after.defaultType & 0xFF, static_cast<uint64_t>(row.defaultType)) << "processor " << i;
      EXPECT_EQ(after.defaultType & (kMtrrDefaultEnable | kMtrrDefaultFixedEnable),
                kMtrrDefaultEnable | kMtrrDefaultFixedEnable);
      EXPECT_EQ(after.fixed, booted.before[0].fixed) << "fixed MTRRs are kept as read";
      EXPECT_EQ(after, booted.after[0]) << "processor " << i << " differs from the boot processor";
    }
  }
}

// Where an MTRR uses a different layout than the earlier phase, each processor changes its
// registers under the processor's protocol: interrupts off, caches disabled and flushed, MTRRs
// off, the writes, MTRRs on, caches on, interrupts back as they were.
TEST(MtrrReadyToBoot, EachProcessorWritesUnderTheRegisterChangeProtocol) {
  Booted booted = BootThroughReadyToBoot(nullptr);
  emu::Machine& machine = booted.platform->GetMachine();
  ASSERT_EQ(machine.CpuCount(), 16u);
  for (size_t i = 0; i < machine.CpuCount(); ++i) {
    SCOPED_TRACE("processor " + std::to_string(i));
    const emu::Cpu& cpu = machine.CpuAt(i);
    const auto& events = cpu.Events();
    ASSERT_GT(MtrrWrites(cpu), 0u);
    size_t firstMtrr = events.size(), lastMtrr = 0;
    for (size_t k = 0; k < events.size(); ++k) {
      if (events[k].kind == emu::CpuEventKind::kWriteMsr && IsMtrrMsr(events[k].index)) {
        firstMtrr = std::min(firstMtrr, k);
        lastMtrr = k;
      }
    }
    // Before the first MTRR write: CLI, CR0 with CD set and NW clear, WBINVD, CR4 without PGE,
    // CR3 reloaded, and the first MTRR write clears the enable bit.
    auto before = [&](emu::CpuEventKind kind, std::function<bool(uint64_t)> ok) {
      for (size_t k = 0; k < firstMtrr; ++k)
        if (events[k].kind == kind && ok(events[k].value)) return true;
      return false;
    };
    EXPECT_TRUE(before(emu::CpuEventKind::kInterruptsOff, [](uint64_t) { return true; }));
    EXPECT_TRUE(before(emu::CpuEventKind::kWriteCr0,
                       [](uint64_t v) { return (v & kCr0CacheDisable) != 0 && (v & kCr0NotWriteThrough) == 0; }));
    EXPECT_TRUE(before(emu::CpuEventKind::kWbinvd, [](uint64_t) { return true; }));
    EXPECT_TRUE(before(emu::CpuEventKind::kWriteCr4, [](uint64_t v) { return (v & kCr4GlobalPages) == 0; }));
    EXPECT_TRUE(before(emu::CpuEventKind::kWriteCr3, [](uint64_t) { return true; }));
    EXPECT_EQ(events[firstMtrr].index, kMsrMtrrDefaultType);
    EXPECT_EQ(events[firstMtrr].value & kMtrrDefaultEnable, 0u) << "MTRRs off while they change";
    // Nothing touches CR0, CR4 or the interrupt flag between the MTRR writes.
    for (size_t k = firstMtrr; k <= lastMtrr; ++k) {
      EXPECT_NE(events[k].kind, emu::CpuEventKind::kInterruptsOn);
      EXPECT_NE(events[k].kind, emu::CpuEventKind::kWriteCr0);
    }
    // Restored afterwards.
    EXPECT_EQ(cpu.Cr0() & (kCr0CacheDisable | kCr0NotWriteThrough), 0u);
    EXPECT_NE(cpu.Cr4() & kCr4GlobalPages, 0u);
    EXPECT_TRUE(cpu.InterruptsEnabled());
    EXPECT_EQ(events.back().kind, emu::CpuEventKind::kInterruptsOn);
  }
}

TEST(MtrrReadyToBoot, ProcessorsLeftOutKeepTheirMtrrs) {
  struct Row {
    const char* name;
    std::function<void(MtrrBoardConfig&, Board&)> change;
    std::vector<size_t> unchanged;  // processors that keep what they had
  };
  const Row rows[] = {
      {"no MP services: the application processors",
       [](MtrrBoardConfig& c, Board&) { c.mpServices = false; },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"a disabled application processor", [](MtrrBoardConfig& c, Board&) { c.disabledProcessors = {5}; }, {5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Booted booted = BootThroughReadyToBoot(row.change);
    ASSERT_EQ(booted.after.size(), 16u);
    for (size_t i = 0; i < booted.after.size(); ++i) {
      const bool unchanged = std::find(row.unchanged.begin(), row.unchanged.end(), i) != row.unchanged.end();
      if (unchanged) {
        EXPECT_EQ(booted.after[i], booted.before[i]) << "processor " << i;
      } else {
        EXPECT_EQ(booted.after[i], booted.after[0]) << "processor " << i;
        EXPECT_NE(booted.after[i], booted.before[i]) << "processor " << i;
      }
    }
  }
}

void SignalReadyToBoot(Platform& platform) { platform.GetCore().SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT); }

TEST(MtrrReadyToBoot, RunsOnceAndClosesItsEvent) {
  Booted booted = BootThroughReadyToBoot(nullptr);
  emu::Machine& machine = booted.platform->GetMachine();
  std::vector<size_t> writes;
  for (size_t i = 0; i < machine.CpuCount(); ++i) writes.push_back(MtrrWrites(machine.CpuAt(i)));
  SignalReadyToBoot(*booted.platform);
  for (size_t i = 0; i < machine.CpuCount(); ++i) EXPECT_EQ(MtrrWrites(machine.CpuAt(i)), writes[i]) << i;
}

bool Traced(Platform& platform, const std::string& text) {
  for (const auto& m : platform.GetMachine().Trace().Messages())
    if (m.text.find(text) != std::string::npos) return true;
  return false;
}

// The enables are the earlier phase's: fixed MTRRs it left off stay off, so the first MiB does not
// take their dormant bytes; with MTRRs off altogether the update writes nothing on any processor
// and says so on the trace channel.
TEST(MtrrReadyToBoot, TheEnablesStayAsTheEarlierPhaseLeftThem) {
  const char* const kOffMessage = "MTRRs are off (MSR 0x2FF bit 11 clear); ready-to-boot MTRR update writes nothing";
  {
    SCOPED_TRACE("fixed MTRRs off");
    Booted booted = BootThroughReadyToBoot(
        [](MtrrBoardConfig& c, Board&) { c.mtrrs.defaultType &= ~static_cast<uint64_t>(kMtrrDefaultFixedEnable); });
    ASSERT_EQ(booted.after.size(), 16u);
    for (size_t i = 0; i < booted.after.size(); ++i) {
      const MtrrRegisters& after = booted.after[i];
      EXPECT_EQ(after.defaultType & (kMtrrDefaultEnable | kMtrrDefaultFixedEnable), kMtrrDefaultEnable) << i;
      EXPECT_EQ(after.fixed, booted.before[i].fixed) << i;
      // The variable MTRRs type the first MiB: WB there, not the fixed bytes' UC and WP.
      for (uint64_t address : {0x0ull, 0xA0000ull, 0xC0000ull, 0xF8000ull})
        EXPECT_EQ(emu::EffectiveTypeAt(after, address), WB) << i << " at " << address;
      EXPECT_EQ(emu::EffectiveTypeAt(after, 0xFF000000), UC) << i;
      EXPECT_EQ(emu::EffectiveTypeAt(after, 17 * kGiB), WB) << i;
    }
    EXPECT_FALSE(Traced(*booted.platform, kOffMessage));
  }
  for (bool fixedOn : {true, false}) {
    SCOPED_TRACE(fixedOn ? "MTRRs off, fixed MTRRs on" : "MTRRs and fixed MTRRs off");
    Booted booted = BootThroughReadyToBoot([&](MtrrBoardConfig& c, Board&) {
      c.mtrrs.defaultType &= ~static_cast<uint64_t>(kMtrrDefaultEnable);
      if (!fixedOn) c.mtrrs.defaultType &= ~static_cast<uint64_t>(kMtrrDefaultFixedEnable);
    });
    emu::Machine& machine = booted.platform->GetMachine();
    ASSERT_EQ(booted.after.size(), 16u);
    for (size_t i = 0; i < machine.CpuCount(); ++i) {
      EXPECT_EQ(MtrrWrites(machine.CpuAt(i)), 0u) << i;
      EXPECT_EQ(booted.after[i], booted.before[i]) << i;
    }
    EXPECT_TRUE(Traced(*booted.platform, kOffMessage));
    // The update is over for the boot: a later signal writes nothing either.
    SignalReadyToBoot(*booted.platform);
    for (size_t i = 0; i < machine.CpuCount(); ++i) EXPECT_EQ(MtrrWrites(machine.CpuAt(i)), 0u) << i;
  }
}

// The report's MTRR section shows what the update kept: the aperture's window UC in the memory
// map, the large window beyond a 38-bit address space, the fixed MTRRs left off.
TEST(MtrrReadyToBoot, TheReportShowsTheApertureTheLargeWindowAndTheEnablesKept) {
  Board board = emu::DefaultBoard();
  MtrrBoardConfig& c = *emu::MtrrConfig(board);
  c.physicalAddressBits = 38;
  c.apertureBase = 20 * kGiB;
  c.largeWindowHob = 0;
  c.mtrrs = emu::DefaultEarlyMtrrs(c);
  c.mtrrs.variable.resize(2);  // no WC MTRR over the aperture
  c.mtrrs.variable.resize(c.variableMtrrCount, {0, 0});
  c.mtrrs.defaultType &= ~static_cast<uint64_t>(kMtrrDefaultFixedEnable);
  RefuseWriteCombining(board);  // and none made later
  struct Row {
    const char* what;
    std::optional<uint8_t> hob;
    std::vector<std::string> head;   // what the update works from
    std::vector<std::string> after;  // the boot processor after the boot
  } rows[] = {
      {"the aperture sized by its size code",
       0,
       {"graphics aperture window [0x500000000, 0x510000000) 256 MiB (BAR, size code): never made WB"},
       {"default       MTRRs on, fixed MTRRs off, default type WB (MSR 0x2FF = 0x806)",
        "[0x100000000, 0x500000000) 16 GiB WB", "[0x500000000, 0x510000000) 256 MiB UC",
        "[0x510000000, 0x800000000) 11.75 GiB WB"}},
      {"the large-window HOB: its window beyond the address space, the aperture's 128 GiB",
       1,
       {"graphics aperture window [0x500000000, 0x2500000000) 128 GiB (BAR, large-window HOB): never made WB",
        "large window [0x4000000000, 0x8000000000) UC: beyond the 38-bit address space, nothing to type"},
       {"fixed MTRRs off", "[0x100000000, 0x500000000) 16 GiB WB", "[0x500000000, 0x4000000000) 236 GiB UC"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Board b = board;
    emu::MtrrConfig(b)->largeWindowHob = row.hob;
    Platform platform(b);
    platform.Boot();
    const nlohmann::json report = scenario::Report(platform);
    EXPECT_EQ(emu::CountDriverFaults(report), 0u);
    const std::string text = emu::RenderBootReport(report, platform.GetBoard());
    const size_t section = text.find("\nMTRRs\n"), after = text.find("  after the boot:", section);
    ASSERT_NE(after, std::string::npos);
    const std::string head = text.substr(section, text.find("  at the start of ready to boot:", section) - section);
    const std::string processor0 = text.substr(after, text.find("    processors 1-15", after) - after);
    for (const std::string& line : row.head) EXPECT_NE(head.find(line), std::string::npos) << line << "\n" << head;
    for (const std::string& line : row.after)
      EXPECT_NE(processor0.find(line), std::string::npos) << line << "\n" << processor0;
  }
}

// A fixed MTRR byte of a reserved type (0x02) that an earlier phase left dormant in the registers:
// the update writes the fixed MTRRs back as read, and every processor refuses that with #GP, which
// the report counts as a fault of the boot.
TEST(MtrrReadyToBoot, AReservedTypeWrittenBackIsAProcessorFaultInTheReport) {
  Board board = emu::DefaultBoard();
  emu::MtrrConfig(board)->mtrrs.fixed[0] = 0x0606060606060602ull;
  Platform platform(board);
  platform.Boot();
  size_t faults = 0;
  for (size_t i = 0; i < platform.GetMachine().CpuCount(); ++i)
    for (const emu::MsrFault& f : platform.GetMachine().CpuAt(i).MsrFaults()) {
      EXPECT_EQ(f.index, 0x250u);
      EXPECT_TRUE(f.write);
      ++faults;
    }
  EXPECT_EQ(faults, 16u) << "one refused write on each processor";
  const nlohmann::json report = scenario::Report(platform);
  const nlohmann::json& section = report["sections"]["MTRRs"];
  ASSERT_EQ(section["processorFaults"].size(), 16u);
  EXPECT_EQ(section["processorFaults"][0]["msr"], "0x250");
  EXPECT_EQ(section["processorFaults"][0]["value"], "0x0606060606060602");
  EXPECT_EQ(emu::CountDriverFaults(report), 16u);
  const std::string text = emu::RenderBootReport(report, platform.GetBoard());
  EXPECT_NE(text.find("fault: WRMSR of MSR 0x250 = 0x0606060606060602 on processor 0: #GP"), std::string::npos);
  EXPECT_NE(text.find("16 driver faults"), std::string::npos);

  // The next boot reports its own refused writes, not the last boot's as well.
  platform.Reboot();
  platform.Boot();
  const nlohmann::json again = emu::BuildBootReport(platform);
  EXPECT_EQ(again["sections"]["MTRRs"]["processorFaults"].size(), 16u);
  EXPECT_EQ(emu::CountDriverFaults(again), 16u);
}

// Without MTRR support nothing is written on any processor and the notification stays armed: a
// later ready-to-boot signal, with MTRRs reported, does the update.
TEST(MtrrReadyToBoot, WithoutMtrrSupportNothingIsWrittenAndALaterSignalRetries) {
  auto setMtrrFeature = [](emu::Cpu& cpu, bool on) {
    emu::CpuidResult leaf1 = cpu.Cpuid(1, 0);
    leaf1.edx = on ? (leaf1.edx | (1u << 12)) : (leaf1.edx & ~(1u << 12));
    cpu.SetCpuid(1, leaf1);
  };
  Booted booted = BootThroughReadyToBoot([&](MtrrBoardConfig&, Board& board) {
    board.setup.push_back([&](Platform& p) { setMtrrFeature(p.GetMachine().CpuAt(0), false); });
  });
  emu::Machine& machine = booted.platform->GetMachine();
  for (size_t i = 0; i < machine.CpuCount(); ++i) {
    EXPECT_EQ(MtrrWrites(machine.CpuAt(i)), 0u) << i;
    EXPECT_EQ(booted.after[i], booted.before[i]) << i;
  }
  setMtrrFeature(machine.CpuAt(0), true);
  SignalReadyToBoot(*booted.platform);
  const MtrrRegisters bsp = emu::ReadProcessorMtrrs(*booted.platform, 0);
  EXPECT_NE(bsp, booted.before[0]);
  EXPECT_EQ(emu::EffectiveTypeAt(bsp, 0xFF000000), UC);
  EXPECT_EQ(emu::EffectiveTypeAt(bsp, 17 * kGiB), WB);
  for (size_t i = 1; i < machine.CpuCount(); ++i) EXPECT_EQ(emu::ReadProcessorMtrrs(*booted.platform, i), bsp) << i;
}

}  // namespace

namespace {

// With many variable MTRRs in use the map of the current MTRRs has many ranges; every UC hole the
// earlier phase made keeps its type after the update (none is folded into the WB around it).
TEST(MtrrReadyToBoot, EveryUcHoleOfAManyMtrrLayoutStaysUc) {
  constexpr int kHoles = 15;
  Booted booted = BootThroughReadyToBoot([](MtrrBoardConfig& c, Board&) {
    c.variableMtrrCount = 20;
    c.graphicsDevice = false;
    c.topOfUpperMemory = 8 * kGiB;
    c.mtrrs = emu::DefaultEarlyMtrrs(c);
    c.mtrrs.variable.resize(2);
    c.mtrrs.variable.push_back(emu::VariableMtrrPair(4 * kGiB, 4 * kGiB, WB, 39));
    for (int k = 0; k < kHoles; ++k)
      c.mtrrs.variable.push_back(emu::VariableMtrrPair(4 * kGiB + k * 256 * kMiB, 64 * kMiB, UC, 39));
    c.mtrrs.variable.resize(c.variableMtrrCount, {0, 0});
  });
  std::vector<EffectiveRange> above = {{kMiB, 2 * kGiB - kMiB, WB}, {2 * kGiB, 2 * kGiB, UC}};
  for (int k = 0; k < kHoles; ++k) {
    above.push_back({4 * kGiB + k * 256 * kMiB, 64 * kMiB, UC});
    above.push_back({4 * kGiB + k * 256 * kMiB + 64 * kMiB, 192 * kMiB, WB});
  }
  above.push_back({4 * kGiB + kHoles * 256 * kMiB, 8 * kGiB - (4 * kGiB + kHoles * 256 * kMiB), WB});
  above.push_back({8 * kGiB, kTop39 - 8 * kGiB, UC});
  const std::vector<EffectiveRange> expected = WithFirstMiB(above);
  ASSERT_FALSE(booted.after.empty());
  for (size_t i = 0; i < booted.after.size(); ++i)
    EXPECT_EQ(emu::EffectiveMapOfRegisters(booted.after[i]), expected)
        << "processor " << i << ": " << emu::EffectiveMapText(emu::EffectiveMapOfRegisters(booted.after[i]));
}

}  // namespace
