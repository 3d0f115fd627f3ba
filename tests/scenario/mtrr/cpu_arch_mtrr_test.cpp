// The processor's architectural protocol programs the MTRRs of every processor when it is asked
// for a cacheability attribute: the aperture's write-combining request makes the aperture WC in
// every processor's MTRRs, a board with no MTRR to spare gets EFI_OUT_OF_RESOURCES and the board
// driver's fallback (the flash window made UC frees its MTRR), and a range no MTRR can express is
// refused with EFI_UNSUPPORTED; a refusal changes no MTRR and no GCD attribute.
#include <gtest/gtest.h>

#include <functional>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/core/memory_space_map.h"
#include "platform/machine/machine.h"
#include "platform/machine/mtrr_effective_map.h"
#include "platform/services/cpu_arch.h"
#include "platform/services/cpu_mtrr_layout.h"
#include "support/uefi/memory.h"
#include "tests/scenario/boot_scenario.h"

namespace {

using emu::Board;
using emu::MtrrBoardConfig;
using emu::Phase;
using emu::Platform;

constexpr uint64_t kGiB = 1ull << 30, kMiB = 1ull << 20;
constexpr uint64_t kAperture = 0x4000000000, kApertureSize = 256 * kMiB;
constexpr uint64_t kFlash = 0xFF000000;

// The type every processor's MTRRs give `address` (all processors agree, or the test fails).
int TypeOnEveryProcessor(Platform& platform, uint64_t address) {
  const int type = emu::EffectiveTypeAt(emu::ReadProcessorMtrrs(platform, 0), address);
  for (size_t i = 1; i < platform.GetMachine().CpuCount(); ++i)
    EXPECT_EQ(emu::EffectiveTypeAt(emu::ReadProcessorMtrrs(platform, i), address), type) << "processor " << i;
  return type;
}

uint64_t GcdCacheType(Platform& platform, uint64_t address) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  EXPECT_EQ(platform.GetCore().MemorySpace().GetMemorySpaceDescriptor(address, &d), EFI_SUCCESS);
  return d.Attributes & (EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_WP);
}

std::vector<EFI_STATUS> Statuses(Platform& platform) {
  std::vector<EFI_STATUS> out;
  for (const auto& c : emu::CpuArchOf(platform)->Calls()) out.push_back(c.status);
  return out;
}

TEST(CpuArchMtrrs, TheAperturesWriteCombiningRequestMakesItWcInEveryProcessor) {
  Board board = emu::DefaultBoard();
  Platform platform(board);
  platform.RunThrough(Phase::ReadyToLock);
  EXPECT_EQ(TypeOnEveryProcessor(platform, kAperture), emu::kMtrrUc) << "the earlier phases leave it to the default";
  platform.RunThrough(Phase::Connect);
  EXPECT_EQ(TypeOnEveryProcessor(platform, kAperture), emu::kMtrrWc);
  EXPECT_EQ(TypeOnEveryProcessor(platform, kAperture + kApertureSize - 1), emu::kMtrrWc);
  EXPECT_EQ(TypeOnEveryProcessor(platform, kAperture + kApertureSize), emu::kMtrrUc);
  EXPECT_EQ(TypeOnEveryProcessor(platform, kFlash), emu::kMtrrWp) << "the flash window is left alone";
  ASSERT_EQ(emu::CpuArchOf(platform)->Calls().size(), 1u);
  const emu::MemoryAttributeCall& call = emu::CpuArchOf(platform)->Calls()[0];
  EXPECT_EQ(call.status, EFI_SUCCESS);
  // One variable pair, the first free one, written on all 16 processors.
  const std::vector<emu::CpuArchMtrrWrite> expected = {{0x204, kAperture | emu::kMtrrWc}, {0x205, 0x7FF0000800}};
  EXPECT_EQ(call.mtrrWrites, expected);
  EXPECT_EQ(call.processors.size(), 16u);
  EXPECT_EQ(GcdCacheType(platform, kAperture), EFI_MEMORY_WC);
  // Each processor wrote under the change procedure and left no MSR fault.
  for (size_t i = 0; i < platform.GetMachine().CpuCount(); ++i) {
    const emu::Cpu& cpu = platform.GetMachine().CpuAt(i);
    EXPECT_TRUE(cpu.MsrFaults().empty()) << i;
    EXPECT_EQ(cpu.Cr0() & (1ull << 30), 0u) << i;
    EXPECT_TRUE(cpu.InterruptsEnabled()) << i;
  }
  // The ready-to-boot update then finds the WC MTRR at the aperture and makes the window UC.
  platform.Boot();
  EXPECT_EQ(TypeOnEveryProcessor(platform, kAperture), emu::kMtrrUc);
  EXPECT_EQ(TypeOnEveryProcessor(platform, 17 * kGiB), emu::kMtrrWb);
  EXPECT_TRUE(platform.GetCore().Faults().empty());
}

TEST(CpuArchMtrrs, NoFreeMtrrIsRefusedAndTheDriversFallbackShows) {
  struct Row {
    const char* name;
    std::function<void(MtrrBoardConfig&)> change;
    std::vector<EFI_STATUS> statuses;  // WC, flash UC, WC again
    int apertureType, flashType;
  } rows[] = {
      {"two MTRRs, both in use: the flash window's freed by its UC makes room",
       [](MtrrBoardConfig& c) {
         c.variableMtrrCount = 2;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_SUCCESS},
       emu::kMtrrWc,
       emu::kMtrrUc},
      {"two MTRRs for DRAM and no flash MTRR: nothing to free, the retry is refused too",
       [](MtrrBoardConfig& c) {
         c.variableMtrrCount = 2;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
         c.mtrrs.variable[1] = emu::VariableMtrrPair(4 * kGiB, 4 * kGiB, emu::kMtrrWb, c.physicalAddressBits);
       },
       {EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_OUT_OF_RESOURCES},
       emu::kMtrrUc,
       emu::kMtrrUc},
      {"a 36-bit processor: the aperture at 256 GiB is beyond its addresses",
       [](MtrrBoardConfig& c) {
         c.physicalAddressBits = 36;
         c.mtrrs = emu::DefaultEarlyMtrrs(c);
       },
       {EFI_UNSUPPORTED, EFI_SUCCESS, EFI_UNSUPPORTED},
       emu::kMtrrUc,
       emu::kMtrrUc},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board = emu::DefaultBoard();
    row.change(*emu::MtrrConfig(board));
    Platform platform(board);
    platform.RunThrough(Phase::Connect);
    EXPECT_EQ(Statuses(platform), row.statuses);
    if (emu::MtrrConfig(board)->physicalAddressBits >= 39)
      EXPECT_EQ(TypeOnEveryProcessor(platform, kAperture), row.apertureType);
    EXPECT_EQ(TypeOnEveryProcessor(platform, kFlash), row.flashType);
    EXPECT_EQ(GcdCacheType(platform, kAperture), row.apertureType == emu::kMtrrWc ? EFI_MEMORY_WC : EFI_MEMORY_UC);
    EXPECT_FALSE(emu::CpuArchOf(platform)->Calls()[0].refusal.empty());
    platform.Boot();
    EXPECT_FALSE(platform.Halted());
    EXPECT_TRUE(platform.GetCore().Faults().empty());
  }
}

// Calls made straight to the protocol once the board is up: what no MTRR can hold is refused, and
// a refusal leaves every processor's MTRRs and the GCD map as they were.
TEST(CpuArchMtrrs, WhatTheMtrrsCannotExpressIsRefusedAndChangesNothing) {
  struct Row {
    const char* name;
    uint64_t base, length;
    EFI_MEMORY_ATTRIBUTES attributes;
    EFI_STATUS status;
    std::function<void(Platform&)> change;
  } rows[] = {
      {"a base not 4 KiB aligned", kAperture + 0x800, kApertureSize, EFI_MEMORY_WC, EFI_UNSUPPORTED, nullptr},
      {"a length not 4 KiB aligned", kAperture, kApertureSize - 0x10, EFI_MEMORY_WT, EFI_UNSUPPORTED, nullptr},
      {"UCE: no MTRR type", kAperture, kApertureSize, EFI_MEMORY_UCE, EFI_UNSUPPORTED, nullptr},
      {"two memory types at once", kAperture, kApertureSize, EFI_MEMORY_UC | EFI_MEMORY_WC, EFI_INVALID_PARAMETER,
       nullptr},
      {"WC on a processor without it", kAperture, kApertureSize, EFI_MEMORY_WC, EFI_UNSUPPORTED,
       [](Platform& p) {
         emu::Cpu& bsp = p.GetMachine().CpuAt(0);
         bsp.SetMsr(emu::cpu_mtrr::kCapabilityMsr,
                    bsp.Msr(emu::cpu_mtrr::kCapabilityMsr) & ~emu::cpu_mtrr::kCapabilityWriteCombining);
       }},
      {"a range of two pieces when one MTRR is left (and the map needs more than all)", kAperture + 64 * kMiB,
       192 * kMiB, EFI_MEMORY_WT, EFI_OUT_OF_RESOURCES,
       [](Platform& p) {
         for (size_t i = 0; i < p.GetMachine().CpuCount(); ++i)
           for (uint32_t k = 2; k < 9; ++k) {
             const auto pair = emu::VariableMtrrPair(8 * kGiB + 2 * k * kGiB, kGiB, emu::kMtrrWb, 39);
             p.GetMachine().CpuAt(i).SetMsr(0x200 + 2 * k, pair.first);
             p.GetMachine().CpuAt(i).SetMsr(0x201 + 2 * k, pair.second);
           }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board = emu::DefaultBoard();
    emu::ChipsetConfig(board)->pciEnumerationComplete = false;  // the board driver asks for nothing
    Platform platform(board);
    platform.RunThrough(Phase::Connect);
    if (row.change) row.change(platform);
    std::vector<emu::MtrrRegisters> before;
    for (size_t i = 0; i < platform.GetMachine().CpuCount(); ++i)
      before.push_back(emu::ReadProcessorMtrrs(platform, i));
    const uint64_t gcdBefore = GcdCacheType(platform, kAperture);
    EFI_CPU_ARCH_PROTOCOL* cpu = emu::CpuArchOf(platform)->Protocol();
    EXPECT_EQ(cpu->SetMemoryAttributes(cpu, row.base, row.length, row.attributes), row.status);
    for (size_t i = 0; i < platform.GetMachine().CpuCount(); ++i)
      EXPECT_EQ(emu::ReadProcessorMtrrs(platform, i), before[i]) << "processor " << i;
    EXPECT_EQ(GcdCacheType(platform, kAperture), gcdBefore);
  }
}

// The protocol's own layout: laid over the MTRRs found where the processor's precedence allows,
// laid out again where it does not, the fewer MTRRs either way.
TEST(CpuArchMtrrs, TheLayoutKeepsWhatItCanAndLaysOutAgainWhereItMust) {
  using emu::CpuMtrrs;
  using emu::VariableMtrrPair;
  auto base = [] {
    CpuMtrrs m;
    m.capability = 4 | emu::cpu_mtrr::kCapabilityFixed | emu::cpu_mtrr::kCapabilityWriteCombining;
    m.defaultType = emu::cpu_mtrr::kDefaultEnable | emu::cpu_mtrr::kDefaultFixedEnable | emu::kMtrrUc;
    m.physicalAddressBits = 39;
    m.variable = {VariableMtrrPair(0, 4 * kGiB, emu::kMtrrWb, 39), {0, 0}, {0, 0}, {0, 0}};
    return m;
  };
  struct Row {
    const char* name;
    uint64_t from, length;
    uint8_t type;
    EFI_STATUS status;
    bool relaidOut;
    size_t pairsWritten;
    std::vector<emu::EffectiveRange> above1MiB;  // the map the result gives from 1 MiB up
  } rows[] = {
      {"UC inside WB: one UC MTRR laid over",
       3 * kGiB,
       kGiB,
       emu::kMtrrUc,
       EFI_SUCCESS,
       false,
       1,
       {{kMiB, 3 * kGiB - kMiB, emu::kMtrrWb}, {3 * kGiB, (1ull << 39) - 3 * kGiB, emu::kMtrrUc}}},
      {"WC inside WB cannot overlap: laid out again",
       3 * kGiB,
       kGiB,
       emu::kMtrrWc,
       EFI_SUCCESS,
       true,
       3,
       {{kMiB, 3 * kGiB - kMiB, emu::kMtrrWb},
        {3 * kGiB, kGiB, emu::kMtrrWc},
        {4 * kGiB, (1ull << 39) - 4 * kGiB, emu::kMtrrUc}}},
      {"the default type over the whole MTRR frees it",
       0,
       4 * kGiB,
       emu::kMtrrUc,
       EFI_SUCCESS,
       false,
       1,
       {{kMiB, (1ull << 39) - kMiB, emu::kMtrrUc}}},
      {"already so: nothing written",
       2 * kGiB,
       kGiB,
       emu::kMtrrWb,
       EFI_SUCCESS,
       false,
       0,
       {{kMiB, 4 * kGiB - kMiB, emu::kMtrrWb}, {4 * kGiB, (1ull << 39) - 4 * kGiB, emu::kMtrrUc}}},
      {"an odd range needing five MTRRs",
       4 * kGiB + 4 * kMiB,
       60 * kMiB + 4 * kGiB,
       emu::kMtrrWb,
       EFI_OUT_OF_RESOURCES,
       false,
       0,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CpuMtrrs current = base();
    const emu::CpuMtrrPlan plan = emu::PlanMtrrMemoryType(current, row.from, row.length, row.type);
    EXPECT_EQ(plan.status, row.status) << plan.reason;
    if (row.status != EFI_SUCCESS) {
      EXPECT_EQ(plan.next, current);
      continue;
    }
    EXPECT_EQ(plan.relaidOut, row.relaidOut);
    EXPECT_EQ(plan.variableWritten.size(), row.pairsWritten);
    emu::MtrrRegisters r;
    r.physicalAddressBits = 39;
    r.defaultType = plan.next.defaultType;
    r.fixed = plan.next.fixed;
    r.variable = plan.next.variable;
    std::vector<emu::EffectiveRange> map;
    for (const emu::EffectiveRange& e : emu::EffectiveMapOfRegisters(r))
      if (e.base + e.length > kMiB)
        map.push_back(e.base < kMiB ? emu::EffectiveRange{kMiB, e.base + e.length - kMiB, e.type} : e);
    EXPECT_EQ(map, row.above1MiB) << emu::EffectiveMapText(map);
  }
}

}  // namespace
