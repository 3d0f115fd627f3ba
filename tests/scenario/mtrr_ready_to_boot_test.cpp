// The board driver's MTRR update at ready to boot, seen on the emulated processors: the memory map
// every processor ends up with, the regions retyped to UC, WB up to the top of upper memory, the
// fall-back to the current default type, the write on every application processor under the
// register-change protocol, and what happens without MTRRs or MP services.
#include <gtest/gtest.h>

#include <functional>

#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/cpu.h"
#include "platform/machine/mtrr_effective_map.h"
#include "support/uefi/guid.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::EffectiveRange;
using emu::MtrrBoardConfig;
using emu::MtrrRegisters;
using emu::Phase;
using emu::Platform;

constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
// End of the default board's 39-bit address space, 512 GiB. The last range of a full map has to
// stop here.
constexpr uint64_t kTop39 = 1ull << 39;
constexpr int UC = emu::kMtrrUc, WC = emu::kMtrrWc, WP = emu::kMtrrWp, WB = emu::kMtrrWb;

// The first MiB as the earlier phase leaves it in the fixed MTRRs; the update keeps it.
const std::vector<EffectiveRange> kFirstMiB = {{0, 0xA0000, WB}, {0xA0000, 0x20000, UC}, {0xC0000, 0x40000, WP}};

// Rows may list neighbouring ranges of one type separately where that reads better. Merging joins
// them, since the map computed from the registers has one range for such a stretch.
std::vector<EffectiveRange> WithFirstMiB(std::vector<EffectiveRange> above) {
  std::vector<EffectiveRange> map = kFirstMiB;
  map.insert(map.end(), above.begin(), above.end());
  return emu::MergeEffectiveRanges(map);
}

// The default type register, the variable pairs and the fixed registers. Pair n uses 0x200 + 2n
// and the MSR after it, so the range up to 0x23F has room for 32 pairs; the largest layout here,
// 20 pairs, ends at 0x227.
bool IsMtrrMsr(uint32_t index) {
  return index == kMsrMtrrDefaultType || (index >= 0x200 && index < 0x240) || index == 0x250 || index == 0x258 ||
         index == 0x259 || (index >= 0x268 && index <= 0x26F);
}

// Counts the logged writes. The test without MTRR support expects 0 after a boot, so the log must
// hold only what happens after the earlier phases have programmed the registers.
size_t MtrrWrites(const emu::Cpu& cpu) {
  size_t n = 0;
  for (const emu::CpuEvent& e : cpu.Events()) n += e.kind == emu::CpuEventKind::kWriteMsr && IsMtrrMsr(e.index);
  return n;
}

// The platform is kept alive so that a test can signal again or read event logs after the boot.
// Both vectors are indexed by processor number.
struct Booted {
  std::unique_ptr<Platform> platform;
  std::vector<MtrrRegisters> before, after;
};

// Runs one boot and collects both register states. The change also receives the board, for rows
// that add a HOB or a setup step. Every caller gets the check for faults and leaks as well.
Booted BootThroughReadyToBoot(const std::function<void(MtrrBoardConfig&, Board&)>& change) {
  Board board = emu::DefaultBoard();
  MtrrBoardConfig* config = emu::MtrrConfig(board);
  EXPECT_NE(config, nullptr);
  if (change) change(*config, board);
  Booted out;
  out.platform = std::make_unique<Platform>(board);
  out.platform->RunThrough(Phase::ReadyToBoot);
  // This snapshot was taken as ready to boot began, so it still shows the old registers although
  // the update has run by now.
  out.before = emu::MtrrsAtReadyToBoot(*out.platform);
  for (size_t i = 0; i < out.platform->GetMachine().CpuCount(); ++i) {
    // Read from the processors now, after the ready-to-boot phase, so these are the registers the
    // update left.
    out.after.push_back(emu::ReadProcessorMtrrs(*out.platform, i));
  }
  EXPECT_TRUE(out.platform->GetCore().Faults().empty());
  EXPECT_TRUE(out.platform->FindLeaks().empty());
  return out;
}

// Without the graphics device the aperture's MTRR is not retyped: from 1 MiB up, the map of the
// default board with the aperture still WC.
const std::vector<EffectiveRange> kApertureKeptWc = {{MiB, 2 * GiB - MiB, WB},
                                                     {2 * GiB, 2 * GiB, UC},
                                                     {4 * GiB, 28 * GiB, WB},
                                                     {32 * GiB, 224 * GiB, UC},
                                                     {256 * GiB, 256 * MiB, WC},
                                                     {256 * GiB + 256 * MiB, kTop39 - 256 * GiB - 256 * MiB, UC}};

struct MapRow {
  const char* name;
  std::function<void(MtrrBoardConfig&, Board&)> change;
  std::vector<EffectiveRange> above1MiB;  // the effective map from 1 MiB up, on every processor
  // Checked apart from the map, because the same map can be built on a UC or a WB default. It
  // shows whether the driver changed the default or fell back.
  int defaultType;
};

TEST(MtrrReadyToBoot, EveryProcessorEndsWithTheExpectedMemoryMap) {
  const MapRow rows[] = {
      {"default board: flash and aperture UC, WB up to the next power of two above 18 GiB",
       nullptr,
       {{MiB, 2 * GiB - MiB, WB}, {2 * GiB, 2 * GiB, UC}, {4 * GiB, 28 * GiB, WB}, {32 * GiB, kTop39 - 32 * GiB, UC}},
       WB},
      {"no graphics device: the aperture keeps its WC, too many exceptions for WB as default",
       [](MtrrBoardConfig& c, Board&) { c.graphicsDevice = false; },
       kApertureKeptWc,
       UC},
      {"no graphics device, large window HOB absent: no effect",
       [](MtrrBoardConfig& c, Board&) {
         // With the WC range kept, a WB default would need 15 pairs: one for 2 to 4 GiB, three for
         // 32 to 256 GiB, one for the aperture and ten for the uneven rest up to 512 GiB. The
         // board has ten, so the default stays UC.
         c.graphicsDevice = false;
         c.largeWindowHob.reset();
       },
       kApertureKeptWc,
       UC},
      {"no graphics device, large window HOB 1: the window is UC (computed after the fall-back)",
       [](MtrrBoardConfig& c, Board&) {
         c.graphicsDevice = false;
         // The aperture's WC range at 256 GiB lies inside the window, so the expected map has UC
         // there and one unbroken UC range from 32 GiB up.
         c.largeWindowHob = 1;
       },
       {{MiB, 2 * GiB - MiB, WB}, {2 * GiB, 2 * GiB, UC}, {4 * GiB, 28 * GiB, WB}, {32 * GiB, kTop39 - 32 * GiB, UC}},
       UC},
      {"no graphics device, a large window HOB without its data byte: asks for nothing",
       [](MtrrBoardConfig& c, Board& board) {
         c.graphicsDevice = false;
         // Remove the board's own HOB first, so that the one without data is the only one the
         // driver can find.
         c.largeWindowHob.reset();
         board.hobs.push_back([](emu::HobListBuilder& hobs) { hobs.AddGuid(emu::kLargeWindowHobGuid, nullptr, 0); });
       },
       kApertureKeptWc,
       UC},
      {"a flash window MTRR that is not WP is not retyped",
       [](MtrrBoardConfig& c, Board&) {
         // The low 12 bits hold the type, so they are masked off to find the pair by address. The
         // flash pair goes from 0xFF000005 to 0xFF000004 and its mask stays.
         for (auto& pair : c.mtrrs.variable)
           if ((pair.first & ~0xFFFull) == 0xFF000000) pair.first = 0xFF000000 | emu::kMtrrWt;
       },
       {{MiB, 2 * GiB - MiB, WB},
        {2 * GiB, 0xFF000000 - 2 * GiB, UC},
        {0xFF000000, 16 * MiB, emu::kMtrrWt},
        {4 * GiB, 28 * GiB, WB},
        {32 * GiB, kTop39 - 32 * GiB, UC}},
       UC},
      {"top of upper memory 34 GiB after WB up to 4 GiB: WB up to 64 GiB",
       [](MtrrBoardConfig& c, Board&) {
         // 34 GiB is no power of two, so WB reaches the next one, 64 GiB: the added range is 4 GiB
         // plus 60 GiB.
         c.topOfUpperMemory = 34 * GiB;
         // WB now also covers the flash window. UC wins over WB where pairs overlap, so the
         // retyped window becomes a 16 MiB hole just below 4 GiB.
         c.mtrrs.variable[0] = emu::VariableMtrrPair(0, 4 * GiB, WB, 39);
       },
       {{MiB, 0xFF000000 - MiB, WB}, {0xFF000000, 16 * MiB, UC}, {4 * GiB, 60 * GiB, WB},
        {64 * GiB, kTop39 - 64 * GiB, UC}},
       WB},
      {"35-bit address space: 64 GiB does not fit, halved to the top of the space",
       [](MtrrBoardConfig& c, Board&) {
         // 2^35 is 32 GiB. The top of 34 GiB rounds up to 64 GiB, which does not fit, and half of
         // that is exactly the end of the space; hence 28 GiB of WB above 4 GiB and no UC behind
         // it.
         c.physicalAddressBits = 35;
         c.graphicsDevice = false;
         c.topOfUpperMemory = 34 * GiB;
         // The masks depend on the address width, so the early registers are built again after it
         // changes.
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {{MiB, 2 * GiB - MiB, WB}, {2 * GiB, 2 * GiB, UC}, {4 * GiB, 28 * GiB, WB}},
       WB},
      {"four variable MTRRs: WB as default needs more, the current default type stays",
       [](MtrrBoardConfig& c, Board&) {
         // A WB default needs at least five pairs for the UC ranges: 2 to 4 GiB, then 32, 64, 128
         // and 256 GiB, each up to the next power of two. With UC as default, the WB ranges fit in
         // four.
         c.variableMtrrCount = 4;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {{MiB, 2 * GiB - MiB, WB}, {2 * GiB, 2 * GiB, UC}, {4 * GiB, 28 * GiB, WB}, {32 * GiB, kTop39 - 32 * GiB, UC}},
       UC},
      {"an aperture at 20 GiB on a board with 18 GiB: retyped UC, and the WB extension leaves it UC",
       [](MtrrBoardConfig& c, Board&) {
         // 20 GiB lies above the 18 GiB of memory but below the 32 GiB to which WB is extended, so
         // the extension has to go around the aperture.
         c.apertureBase = 20 * GiB;
         // Rebuilt after the move, so that the early WC pair covers the new aperture address.
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {{MiB, 2 * GiB - MiB, WB},
        {2 * GiB, 2 * GiB, UC},
        {4 * GiB, 16 * GiB, WB},
        {20 * GiB, 256 * MiB, UC},
        {20 * GiB + 256 * MiB, 12 * GiB - 256 * MiB, WB},
        {32 * GiB, kTop39 - 32 * GiB, UC}},
       WB},
      {"no graphics device and a WC aperture at 20 GiB: the WB extension leaves it WC (too many exceptions for WB as default)",
       [](MtrrBoardConfig& c, Board&) {
         c.apertureBase = 20 * GiB;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
         c.graphicsDevice = false;  // the earlier phase's WC MTRR stays, nobody retypes it
       },
       {{MiB, 2 * GiB - MiB, WB},
        {2 * GiB, 2 * GiB, UC},
        {4 * GiB, 16 * GiB, WB},
        {20 * GiB, 256 * MiB, WC},
        {20 * GiB + 256 * MiB, 12 * GiB - 256 * MiB, WB},
        {32 * GiB, kTop39 - 32 * GiB, UC}},
       UC},
      {"top of upper memory 300 GiB with the large window asked for: the extension leaves it UC",
       [](MtrrBoardConfig& c, Board&) {
         // 300 GiB would round up to 512 GiB, the whole address space. The window asked for keeps
         // everything from 256 GiB up UC, so WB ends there: 4 GiB plus 252 GiB.
         c.topOfUpperMemory = 300 * GiB;
         c.largeWindowHob = 1;
       },
       {{MiB, 2 * GiB - MiB, WB}, {2 * GiB, 2 * GiB, UC}, {4 * GiB, 252 * GiB, WB}, {256 * GiB, 256 * GiB, UC}},
       WB},
      {"an aperture MTRR nested in a larger WC MTRR after the flash slot is still found and retyped",
       [](MtrrBoardConfig& c, Board&) {
         c.mtrrs.variable.clear();
         c.mtrrs.variable.push_back(emu::VariableMtrrPair(0, 2 * GiB, WB, 39));
         c.mtrrs.variable.push_back(emu::VariableMtrrPair(0xFF000000, 16 * MiB, WP, 39));
         // This outer pair starts at 256 GiB and comes before the aperture's own pair. Its base is
         // not the aperture's, so the driver must look past it.
         c.mtrrs.variable.push_back(emu::VariableMtrrPair(256 * GiB, 512 * MiB, WC, 39));
         // The upper half of the outer range. Once this pair is UC, UC wins in the overlap, while
         // the lower 256 MiB stay WC.
         c.mtrrs.variable.push_back(emu::VariableMtrrPair(256 * GiB + 256 * MiB, 256 * MiB, WC, 39));
         // Fill up to the configured count with unused pairs, so that the hand-made list is as
         // long as the one the processor has.
         c.mtrrs.variable.resize(c.variableMtrrCount, {0, 0});
         c.apertureBase = 256 * GiB + 256 * MiB;
       },
       {{MiB, 2 * GiB - MiB, WB},
        {2 * GiB, 2 * GiB, UC},
        {4 * GiB, 28 * GiB, WB},
        {32 * GiB, 224 * GiB, UC},
        {256 * GiB, 256 * MiB, WC},
        {256 * GiB + 256 * MiB, 256 * MiB, UC},
        {256 * GiB + 512 * MiB, kTop39 - 256 * GiB - 512 * MiB, UC}},
       UC},
      {"top of upper memory below 4 GiB: no WB added",
       [](MtrrBoardConfig& c, Board&) { c.topOfUpperMemory = 2 * GiB; },
       {{MiB, 2 * GiB - MiB, WB}, {2 * GiB, kTop39 - 2 * GiB, UC}},
       WB},
  };
  for (const MapRow& row : rows) {
    SCOPED_TRACE(row.name);
    Booted booted = BootThroughReadyToBoot(row.change);
    ASSERT_FALSE(booted.after.empty());
    std::vector<EffectiveRange> expected = WithFirstMiB(row.above1MiB);
    for (size_t i = 0; i < booted.after.size(); ++i) {
      const MtrrRegisters& after = booted.after[i];
      // Maps are compared instead of raw pairs, because many pair layouts describe the same memory
      // types and the driver may choose among them.
      EXPECT_EQ(emu::EffectiveMapOfRegisters(after), expected)
          << "processor " << i << ": " << emu::EffectiveMapText(emu::EffectiveMapOfRegisters(after));
      EXPECT_EQ(after.defaultType & 0xFF, static_cast<uint64_t>(row.defaultType)) << "processor " << i;
      EXPECT_EQ(after.defaultType & (kMtrrDefaultEnable | kMtrrDefaultFixedEnable),
                kMtrrDefaultEnable | kMtrrDefaultFixedEnable);
      // The boot processor's earlier fixed registers serve for all, since no row gives a processor
      // registers of its own.
      EXPECT_EQ(after.fixed, booted.before[0].fixed) << "fixed MTRRs are kept as read";
      // Processors that share memory must agree on its types, so the registers have to match
      // exactly, not just the resulting map.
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
    // Stops the test if there is no MTRR write, because the first one is used as an index into the
    // events below.
    ASSERT_GT(MtrrWrites(cpu), 0u);
    // Start values for a minimum and a maximum: the first match lowers firstMtrr from the size,
    // and each later one moves lastMtrr on.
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
    // The enable bit is in the default type register, so this write has to precede those to the
    // pairs; otherwise the processor would run with a half-changed map.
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
    // Turning interrupts on has to come last, after caches and global pages are restored, so that
    // no handler runs in between.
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
      {"no MP services: the application processors", [](MtrrBoardConfig& c, Board&) { c.mpServices = false; },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"a disabled application processor", [](MtrrBoardConfig& c, Board&) { c.disabledProcessors = {5}; }, {5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row boots its own platform. Processor 0 is in neither list: it updates itself even when
    // it cannot start the others.
    Booted booted = BootThroughReadyToBoot(row.change);
    ASSERT_EQ(booted.after.size(), 16u);
    for (size_t i = 0; i < booted.after.size(); ++i) {
      const bool unchanged = std::find(row.unchanged.begin(), row.unchanged.end(), i) != row.unchanged.end();
      if (unchanged) {
        EXPECT_EQ(booted.after[i], booted.before[i]) << "processor " << i;
      } else {
        EXPECT_EQ(booted.after[i], booted.after[0]) << "processor " << i;
        // The second half matters: had the driver written nothing, all processors would still
        // equal each other and the check above would pass.
        EXPECT_NE(booted.after[i], booted.before[i]) << "processor " << i;
      }
    }
  }
}

void SignalReadyToBoot(Platform& platform) { platform.GetCore().SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT); }

TEST(MtrrReadyToBoot, RunsOnceAndClosesItsEvent) {
  Booted booted = BootThroughReadyToBoot(nullptr);
  emu::Machine& machine = booted.platform->GetMachine();
  // Counts taken after the first update serve as the baseline. The boot itself has already
  // signalled ready to boot once.
  std::vector<size_t> writes;
  for (size_t i = 0; i < machine.CpuCount(); ++i) writes.push_back(MtrrWrites(machine.CpuAt(i)));
  // A second signal of the same group. With the event closed, no notification runs and the counts
  // stay equal on every processor.
  SignalReadyToBoot(*booted.platform);
  for (size_t i = 0; i < machine.CpuCount(); ++i) EXPECT_EQ(MtrrWrites(machine.CpuAt(i)), writes[i]) << i;
}

// Without MTRR support nothing is written on any processor and the notification stays armed: a
// later ready-to-boot signal, with MTRRs reported, does the update.
TEST(MtrrReadyToBoot, WithoutMtrrSupportNothingIsWrittenAndALaterSignalRetries) {
  // Changes bit 12 of EDX in CPUID leaf 1, the MTRR feature flag, and writes the rest of the leaf
  // back as read.
  auto setMtrrFeature = [](emu::Cpu& cpu, bool on) {
    emu::CpuidResult leaf1 = cpu.Cpuid(1, 0);
    leaf1.edx = on ? (leaf1.edx | (1u << 12)) : (leaf1.edx & ~(1u << 12));
    cpu.SetCpuid(1, leaf1);
  };
  Booted booted = BootThroughReadyToBoot([&](MtrrBoardConfig&, Board& board) {
    // Only processor 0 hides the feature, yet no processor may be written: the decision made there
    // holds for all. The step uses setMtrrFeature by reference, which is declared before the boot
    // and outlives it.
    board.setup.push_back([&](Platform& p) { setMtrrFeature(p.GetMachine().CpuAt(0), false); });
  });
  emu::Machine& machine = booted.platform->GetMachine();
  for (size_t i = 0; i < machine.CpuCount(); ++i) {
    EXPECT_EQ(MtrrWrites(machine.CpuAt(i)), 0u) << i;
    EXPECT_EQ(booted.after[i], booted.before[i]) << i;
  }
  setMtrrFeature(machine.CpuAt(0), true);
  // The same platform goes on without a reboot, so this works only if the first, fruitless
  // notification left its event open.
  SignalReadyToBoot(*booted.platform);
  const MtrrRegisters bsp = emu::ReadProcessorMtrrs(*booted.platform, 0);
  EXPECT_NE(bsp, booted.before[0]);
  // Two samples of the update: the flash window, which was WP, and 17 GiB, which was UC by default
  // and lies below the 18 GiB top of memory.
  EXPECT_EQ(emu::EffectiveTypeAt(bsp, 0xFF000000), UC);
  EXPECT_EQ(emu::EffectiveTypeAt(bsp, 17 * GiB), WB);
  for (size_t i = 1; i < machine.CpuCount(); ++i) EXPECT_EQ(emu::ReadProcessorMtrrs(*booted.platform, i), bsp) << i;
}

}  // namespace

namespace {

// With many variable MTRRs in use the map of the current MTRRs has many ranges; every UC hole the
// earlier phase made keeps its type after the update (none is folded into the WB around it).
TEST(MtrrReadyToBoot, EveryUcHoleOfAManyMtrrLayoutStaysUc) {
  // Two pairs kept from the early layout, one WB pair and 15 holes use 18 of the 20 pairs, so the
  // list has room for every hole.
  constexpr int kHoles = 15;
  Booted booted = BootThroughReadyToBoot([](MtrrBoardConfig& c, Board&) {
    c.variableMtrrCount = 20;
    c.graphicsDevice = false;
    // 8 GiB is already a power of two and the pair added below makes memory WB up to it, so the
    // extension has nothing to add and the holes are the only thing at stake.
    c.topOfUpperMemory = 8 * GiB;
    c.mtrrs = emu::DefaultEarlyMtrrs(c);
    // Keeps the pairs for low memory and the flash window and drops the aperture's, which would
    // add a WC range to the map.
    c.mtrrs.variable.resize(2);
    // Covers 4 to 8 GiB as a whole. The UC pairs added next lie inside it, and UC wins in the
    // overlap, so each cuts out a 64 MiB hole.
    c.mtrrs.variable.push_back(emu::VariableMtrrPair(4 * GiB, 4 * GiB, WB, 39));
    for (int k = 0; k < kHoles; ++k)
      c.mtrrs.variable.push_back(emu::VariableMtrrPair(4 * GiB + k * 256 * MiB, 64 * MiB, UC, 39));
    c.mtrrs.variable.resize(c.variableMtrrCount, {0, 0});
  });
  // The flash window is part of the UC range here, since the update retypes it and UC surrounds it
  // on the lower side and above 4 GiB WB or a hole begins.
  std::vector<EffectiveRange> above = {{MiB, 2 * GiB - MiB, WB}, {2 * GiB, 2 * GiB, UC}};
  // Each step of 256 MiB is 64 MiB UC followed by 192 MiB WB, so hole 1 starts at 4 GiB + 256 MiB.
  for (int k = 0; k < kHoles; ++k) {
    above.push_back({4 * GiB + k * 256 * MiB, 64 * MiB, UC});
    above.push_back({4 * GiB + k * 256 * MiB + 64 * MiB, 192 * MiB, WB});
  }
  // The sixteenth step has no hole: 4 GiB + 3840 MiB up to 8 GiB is 256 MiB of WB. It touches the
  // WB of the step before, and the merge makes one range of both.
  above.push_back({4 * GiB + kHoles * 256 * MiB, 8 * GiB - (4 * GiB + kHoles * 256 * MiB), WB});
  above.push_back({8 * GiB, kTop39 - 8 * GiB, UC});
  const std::vector<EffectiveRange> expected = WithFirstMiB(above);
  ASSERT_FALSE(booted.after.empty());
  for (size_t i = 0; i < booted.after.size(); ++i)
    EXPECT_EQ(emu::EffectiveMapOfRegisters(booted.after[i]), expected)
        << "processor " << i << ": " << emu::EffectiveMapText(emu::EffectiveMapOfRegisters(booted.after[i]));
}

}  // namespace
