// The MTRR settings engine on an emulated processor: the register-change protocol, fixed-MTRR
// bytes, variable layouts with slot reuse, the top of the address space, every refused request
// (with settings and registers left alone), and random request sequences checked against the
// independent effective-map checker.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "board/mtrr/mtrr_settings.h"
#include "support/hw.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/mtrr_effective_map.h"
#include "tests/board/mtrr_test_support.h"
#include "tests/board/mtrr_settings_registers.h"

namespace emu {
// Readable failure messages for event logs.
inline void PrintTo(const CpuEvent& event, std::ostream* out) {
  *out << "{kind " << static_cast<int>(event.kind) << ", 0x" << std::hex << event.index << ", 0x" << event.value
       << std::dec << "}";
}
}  // namespace emu

namespace {

using namespace mtrr_test;
using emu::CpuEvent;
using emu::CpuEventKind;

// Type 6 (WB) in all eight bytes: a fixed MTRR whose eight units are all write-back.
constexpr uint64_t kWbAll = 0x0606060606060606ull;

// Builds the register pair for one block: the type sits in the low byte of the base, and the mask
// keeps the address bits above the block size plus the valid bit 11, cut to 39 bits. The length
// must be a power of two and the base a multiple of it. Pair(0, 2 GiB, WB) gives base 0x6 and mask
// 0x7F80000800.
MtrrVariablePair Pair(uint64_t base, uint64_t length, uint32_t type) {
  return {base | type, (~(length - 1) & ((kTop39 - 1) & ~0xFFFull)) | 0x800};
}

// Compares raw bytes, so slots beyond the processor's variable count take part too. Both sides
// must therefore start from zeroed or copied settings.
bool SameSettings(const MtrrSettings& a, const MtrrSettings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// GoogleTest builds a new fixture for each test, so each starts with its own machine and
// registers. Passing nullptr as the settings makes the engine work on the processor's registers;
// passing a structure keeps the work in memory. Many tests do both and compare.
class MtrrSettingsTest : public testing::Test {
 protected:
  emu::Cpu& Cpu() { return machine.CurrentCpu(); }
  // Loads settings into the processor's registers host-side (no events).
  void Load(const MtrrSettings& settings) {
    for (uint32_t i = 0; i < kMtrrFixedCount; ++i) Cpu().SetMsr(FixedMtrrTable[i].Msr, settings.Fixed[i]);
    // The low byte of the capability MSR is the number of variable pairs. It is not capped here,
    // so Load must not be used with a count above the 32 slots of the settings.
    const uint32_t count = static_cast<uint32_t>(Cpu().Msr(kMsrMtrrCapability) & 0xFF);
    for (uint32_t i = 0; i < count; ++i) {
      // Pair i takes two consecutive MSRs, base first: slot 2 is 0x204 and 0x205.
      Cpu().SetMsr(kMsrMtrrPhysBase0 + 2 * i, settings.Variables[i].Base);
      Cpu().SetMsr(kMsrMtrrPhysBase0 + 2 * i + 1, settings.Variables[i].Mask);
    }
    Cpu().SetMsr(kMsrMtrrDefaultType, settings.DefaultType);
    // Drops whatever earlier calls in the same test logged, so that the next check sees the events
    // of one request only.
    Cpu().ClearEvents();
  }
  std::vector<uint64_t> MtrrMsrValues() {
    std::vector<uint64_t> values;
    for (uint32_t msr = 0x200; msr < 0x240; ++msr) values.push_back(Cpu().Msr(msr));
    for (const FixedMtrrEntry& entry : FixedMtrrTable) values.push_back(Cpu().Msr(entry.Msr));
    values.push_back(Cpu().Msr(kMsrMtrrDefaultType));
    return values;
  }
  std::vector<std::pair<uint32_t, uint64_t>> MsrWrites() {
    std::vector<std::pair<uint32_t, uint64_t>> writes;
    for (const CpuEvent& event : Cpu().Events()) {
      if (event.kind == CpuEventKind::kWriteMsr && event.index != kMsrMtrrDefaultType) {
        writes.push_back({event.index, event.value});
      }
    }
    return writes;
  }

  emu::Machine machine;
};

// The protocol's events around `writes` (MSR index, value) on a processor whose state is
// `cr0`/`cr3`/`cr4` and whose default-type MSR holds `defaultType`.
std::vector<CpuEvent> ProtocolAround(const std::vector<std::pair<uint32_t, uint64_t>>& writes, uint64_t cr0,
                                     uint64_t cr3, uint64_t cr4, uint64_t defaultType, bool interrupts,
                                     std::optional<uint64_t> finalDefaultType) {
  // The opening half. Caches go into no-fill mode and are flushed, then global pages are turned
  // off so that the CR3 reload empties the whole TLB. Only then is bit 11 of the default type
  // cleared, which switches the MTRRs off while they are rewritten.
  std::vector<CpuEvent> events = {
      {CpuEventKind::kInterruptsOff, 0, 0},
      {CpuEventKind::kWriteCr0, 0, (cr0 | kCr0CacheDisable) & ~kCr0NotWriteThrough},
      {CpuEventKind::kWbinvd, 0, 0},
      {CpuEventKind::kWriteCr4, 4, cr4 & ~kCr4GlobalPages},
      {CpuEventKind::kWriteCr3, 3, cr3},
      {CpuEventKind::kWriteMsr, kMsrMtrrDefaultType, defaultType & ~(1ull << 11)},
  };
  for (const auto& [msr, value] : writes) events.push_back({CpuEventKind::kWriteMsr, msr, value});
  // The enabling write comes after the other registers, so a half-written layout is never in
  // force. An empty value means that the caller expects no such write.
  if (finalDefaultType) events.push_back({CpuEventKind::kWriteMsr, kMsrMtrrDefaultType, *finalDefaultType});
  // TLB and caches are flushed again while caching is still disabled, because entries picked up
  // during the change may carry the old or the default type.
  events.push_back({CpuEventKind::kWriteCr3, 3, cr3});
  events.push_back({CpuEventKind::kWbinvd, 0, 0});
  // CD and NW both end clear whatever `cr0` held, so this is not a plain restore of the old value.
  events.push_back({CpuEventKind::kWriteCr0, 0, cr0 & ~(kCr0CacheDisable | kCr0NotWriteThrough)});
  events.push_back({CpuEventKind::kWriteCr4, 4, cr4});
  // Interrupts come back last, and only if they were on before.
  if (interrupts) events.push_back({CpuEventKind::kInterruptsOn, 0, 0});
  return events;
}

// Event times depend on the emulated clock, while expected events are written without one, so
// times are zeroed before lists are compared.
std::vector<CpuEvent> WithoutTimes(std::vector<CpuEvent> events) {
  for (CpuEvent& event : events) event.timeNs = 0;
  return events;
}

TEST_F(MtrrSettingsTest, SupportAndAddressMasksComeFromCpuidAndTheCapabilityMsr) {
  EXPECT_TRUE(HasMtrrSupport());
  uint64_t valid = 0, address = 0;
  GetAddressMasks(&valid, &address);
  EXPECT_EQ(valid, kTop39 - 1);
  EXPECT_EQ(address, (kTop39 - 1) & ~0xFFFull);

  struct WidthRow {
    uint32_t maxExtendedLeaf, width;
    uint64_t valid;
  } widths[] = {
      {0x80000008, 46, (1ull << 46) - 1}, {0x80000007, 46, (1ull << 36) - 1}, {0x80000008, 36, (1ull << 36) - 1}};
  for (const WidthRow& row : widths) {
    Cpu().SetCpuid(0x80000000, {row.maxExtendedLeaf, 0, 0, 0});
    Cpu().SetCpuid(0x80000008, {row.width, 0, 0, 0});
    GetAddressMasks(&valid, &address);
    EXPECT_EQ(valid, row.valid) << row.width;
    EXPECT_EQ(address, row.valid & ~0xFFFull) << row.width;
  }

  Cpu().SetCpuid(1, {0, 0, 0, 0});
  EXPECT_FALSE(HasMtrrSupport()) << "CPUID leaf 1 EDX bit 12 clear";
  EXPECT_TRUE(Cpu().MsrFaults().empty()) << "the capability MSR is not read without CPUID's word";
}

TEST_F(MtrrSettingsTest, CapabilityMsrWithoutFixedRangesOrVariablePairsMeansNoSupport) {
  // Each value lacks one half of what is needed: 0x0A reports ten variable pairs but has the
  // fixed-range bit 8 clear, and 0x100 has that bit set with a pair count of 0.
  for (uint64_t capability : {0x0Aull, 0x100ull}) {
    Cpu().DefineReadOnlyMsr(kMsrMtrrCapability, capability);
    EXPECT_FALSE(HasMtrrSupport()) << capability;
  }
}

TEST_F(MtrrSettingsTest, AVariableCountAbove32StaysWithinTheSettings) {
  Cpu().DefineMtrrs(32, 39);
  Cpu().DefineReadOnlyMsr(kMsrMtrrCapability, 40 | (1u << 8) | (1u << 10));
  MtrrSettings settings;
  std::memset(&settings, 0, sizeof settings);
  ReadAllMtrrs(&settings);
  EXPECT_TRUE(Cpu().MsrFaults().empty()) << "no MSR beyond the 32 pairs is touched";
  ASSERT_EQ(SetMemoryAttributeInSettings(&settings, 0, 2 * kGiB, WB), EFI_SUCCESS);
  ASSERT_EQ(SetMemoryAttributeInSettings(nullptr, 0, 2 * kGiB, WB), EFI_SUCCESS);
  WriteAllMtrrs(&settings);
  EXPECT_TRUE(Cpu().MsrFaults().empty());
  EXPECT_EQ(emu::EffectiveMapOfRegisters(RegistersOf(settings, 32)),
            AsEffective(MapOf({{2 * kGiB, WB}, {kTop39, UC}})));
}

TEST_F(MtrrSettingsTest, BeginAndEndFollowTheRegisterChangeProtocol) {
  for (bool interrupts : {true, false}) {
    for (bool enable : {true, false}) {
      SCOPED_TRACE(testing::Message() << "interrupts " << interrupts << " enable " << enable);
      Cpu().SetFlags(interrupts ? kFlagsInterruptEnable : 0);
      Cpu().SetCr0(kCr0ProtectionEnable | kCr0Paging | kCr0NotWriteThrough);  // NW set: both bits must end clear
      Cpu().SetCr4(kCr4GlobalPages | 0x20);
      Cpu().SetCr3(0x1234000);
      Cpu().SetMsr(kMsrMtrrDefaultType, 0xC06);
      Cpu().ClearEvents();
      MtrrChangeContext context;
      BeginMtrrChange(&context);
      EXPECT_FALSE(Cpu().InterruptsEnabled());
      EXPECT_EQ(Cpu().Cr0() & (kCr0CacheDisable | kCr0NotWriteThrough), kCr0CacheDisable);
      EXPECT_EQ(Cpu().Msr(kMsrMtrrDefaultType), 0x406u);
      WriteMsr(0x268, 0x05);
      EndMtrrChange(&context, enable);
      const auto expected = ProtocolAround({{0x268, 0x05}}, kCr0ProtectionEnable | kCr0Paging | kCr0NotWriteThrough,
                                           0x1234000, kCr4GlobalPages | 0x20, 0xC06, interrupts,
                                           enable ? std::optional<uint64_t>(0xC06) : std::nullopt);
      EXPECT_EQ(WithoutTimes(Cpu().Events()), expected);
      EXPECT_EQ(Cpu().InterruptsEnabled(), interrupts);
      EXPECT_EQ(Cpu().Cr4(), kCr4GlobalPages | 0x20);
      EXPECT_EQ(Cpu().Cr0(), kCr0ProtectionEnable | kCr0Paging);
    }
  }
}

// Eleven distinct fixed-MTRR values of valid types only (the processor refuses reserved ones):
// the two low bytes count `i` in base 5 over UC, WC, WT, WP and WB.
uint64_t DistinctFixedValue(uint32_t i) {
  constexpr uint64_t kTypes[] = {0, 1, 4, 5, 6};
  return 0x0605040100060000ull | kTypes[i / 5] << 8 | kTypes[i % 5];
}

TEST_F(MtrrSettingsTest, WriteAllThenReadAllRoundTripsWithoutTheEnableStep) {
  MtrrSettings settings{};
  for (uint32_t i = 0; i < kMtrrFixedCount; ++i) settings.Fixed[i] = DistinctFixedValue(i);
  settings.Variables[0] = Pair(0, 2 * kGiB, WB);
  settings.Variables[9] = Pair(3 * kGiB, 256 * kMiB, WC);
  settings.Variables[10] = Pair(4 * kGiB, 4 * kGiB, WB);  // beyond VCNT: neither written nor read
  settings.DefaultType = 0x006;                           // stored disabled: stays disabled
  Cpu().SetMsr(kMsrMtrrDefaultType, 0xC00);
  Cpu().ClearEvents();
  WriteAllMtrrs(&settings);

  std::vector<std::pair<uint32_t, uint64_t>> writes;
  for (uint32_t i = 0; i < kMtrrFixedCount; ++i) writes.push_back({FixedMtrrTable[i].Msr, settings.Fixed[i]});
  for (uint32_t i = 0; i < 10; ++i) {
    writes.push_back({0x200 + 2 * i, settings.Variables[i].Base});
    writes.push_back({0x201 + 2 * i, settings.Variables[i].Mask});
  }
  writes.push_back({kMsrMtrrDefaultType, 0x006});
  const auto expected = ProtocolAround(writes, Cpu().Cr0(), Cpu().Cr3(), Cpu().Cr4(), 0xC00, true, std::nullopt);
  EXPECT_EQ(WithoutTimes(Cpu().Events()), expected);
  EXPECT_TRUE(Cpu().MsrFaults().empty());

  MtrrSettings read;
  std::memset(&read, 0xEE, sizeof read);
  EXPECT_EQ(ReadAllMtrrs(&read), &read);
  for (uint32_t i = 0; i < kMtrrFixedCount; ++i) EXPECT_EQ(read.Fixed[i], settings.Fixed[i]) << i;
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(read.Variables[i].Base, settings.Variables[i].Base) << i;
  EXPECT_EQ(read.Variables[10].Base, 0xEEEEEEEEEEEEEEEEull) << "pairs beyond VCNT stay as they were";
  EXPECT_EQ(read.DefaultType, 0x006u);

  Cpu().SetCpuid(1, {0, 0, 0, 0});
  Cpu().ClearEvents();
  WriteAllMtrrs(&settings);
  EXPECT_TRUE(Cpu().Events().empty()) << "nothing happens without MTRR support";
}

TEST_F(MtrrSettingsTest, VariablePairsDecodeAtTheirOwnIndex) {
  const uint64_t valid = kTop39 - 1, address = valid & ~0xFFFull;
  MtrrVariablePair pairs[4] = {
      Pair(0, 2 * kGiB, WB), {0x80000000 | WB, 0}, Pair(3 * kGiB, 256 * kMiB, WC), {0x1006, 0x7FFFFFF800ull}};
  MemoryRange ranges[32];
  std::memset(ranges, 0x5A, sizeof ranges);
  EXPECT_EQ(VariableMtrrsToRanges(pairs, 4, valid, address, ranges), 3u);
  EXPECT_EQ(ranges[0], (MemoryRange{0, 2 * kGiB, WB}));
  EXPECT_EQ(ranges[1], (MemoryRange{0, 0, 0})) << "a pair without the valid bit leaves a zero slot";
  EXPECT_EQ(ranges[2], (MemoryRange{3 * kGiB, 256 * kMiB, WC}));
  EXPECT_EQ(ranges[3], (MemoryRange{0x1000, 4 * kKiB, WB}));
  for (int i = 4; i < 32; ++i) EXPECT_EQ(ranges[i], (MemoryRange{0, 0, 0})) << i;
}

TEST_F(MtrrSettingsTest, SetRangeTypeSplitsMergesAndRefuses) {
  struct Row {
    const char* name;
    std::vector<MemoryRange> map;
    uint64_t base, length;
    MtrrType type;
    uint32_t capacity;
    EFI_STATUS status;
    std::vector<MemoryRange> expected;
  } rows[] = {
      {"split in the middle", MapOf({{kTop39, UC}}), kGiB, kGiB, WB, 66, EFI_SUCCESS,
       MapOf({{kGiB, UC}, {2 * kGiB, WB}, {kTop39, UC}})},
      {"at the start", MapOf({{kTop39, UC}}), 0, kGiB, WB, 66, EFI_SUCCESS, MapOf({{kGiB, WB}, {kTop39, UC}})},
      {"up to the top", MapOf({{kTop39, UC}}), kGiB, kTop39 - kGiB, WB, 66, EFI_SUCCESS,
       MapOf({{kGiB, UC}, {kTop39, WB}})},
      {"already that type", MapOf({{kGiB, WB}, {kTop39, UC}}), kMiB, kMiB, WB, 66, EFI_ALREADY_STARTED,
       MapOf({{kGiB, WB}, {kTop39, UC}})},
      {"joins the neighbour before", MapOf({{kGiB, WB}, {kTop39, UC}}), kGiB, kGiB, WB, 66, EFI_SUCCESS,
       MapOf({{2 * kGiB, WB}, {kTop39, UC}})},
      {"joins the neighbour after", MapOf({{kGiB, UC}, {2 * kGiB, WB}, {kTop39, UC}}), kGiB / 2, kGiB / 2, WB, 66,
       EFI_SUCCESS, MapOf({{kGiB / 2, UC}, {2 * kGiB, WB}, {kTop39, UC}})},
      {"fills a hole", MapOf({{kGiB, WB}, {2 * kGiB, UC}, {3 * kGiB, WB}, {kTop39, UC}}), kGiB, kGiB, WB, 66,
       EFI_SUCCESS, MapOf({{3 * kGiB, WB}, {kTop39, UC}})},
      {"covers several ranges", MapOf({{kGiB, WB}, {2 * kGiB, WT}, {3 * kGiB, WB}, {kTop39, UC}}), kGiB / 2, 2 * kGiB,
       UC, 66, EFI_SUCCESS, MapOf({{kGiB / 2, WB}, {3 * kGiB - kGiB / 2, UC}, {3 * kGiB, WB}, {kTop39, UC}})},
      // A span that starts inside a range of its own type extends that range instead of cutting it.
      {"starts inside its own type", MapOf({{3 * kGiB, WB}, {kTop39, UC}}), 2 * kGiB, 2 * kGiB, WB, 66, EFI_SUCCESS,
       MapOf({{4 * kGiB, WB}, {kTop39, UC}})},
      {"ends inside its own type", MapOf({{kGiB, UC}, {4 * kGiB, WB}, {kTop39, UC}}), 0, 2 * kGiB, WB, 66, EFI_SUCCESS,
       MapOf({{4 * kGiB, WB}, {kTop39, UC}})},
      {"no room for two more", MapOf({{kGiB, WB}, {kTop39, UC}}), 2 * kGiB, kGiB, WT, 3, EFI_OUT_OF_RESOURCES,
       MapOf({{kGiB, WB}, {kTop39, UC}})},
      {"exactly room", MapOf({{kGiB, WB}, {kTop39, UC}}), 2 * kGiB, kGiB, WT, 4, EFI_SUCCESS,
       MapOf({{kGiB, WB}, {2 * kGiB, UC}, {3 * kGiB, WT}, {kTop39, UC}})},
      {"past the end of the map", MapOf({{kGiB, WB}, {kTop39, UC}}), kTop39 - kGiB, 2 * kGiB, WB, 66,
       EFI_INVALID_PARAMETER, MapOf({{kGiB, WB}, {kTop39, UC}})},
      {"beyond the map", MapOf({{kGiB, WB}, {kTop39, UC}}), kTop39, kGiB, WB, 66, EFI_INVALID_PARAMETER,
       MapOf({{kGiB, WB}, {kTop39, UC}})},
      {"wrapping end", MapOf({{kGiB, WB}, {kTop39, UC}}), kGiB, ~0ull, WB, 66, EFI_INVALID_PARAMETER,
       MapOf({{kGiB, WB}, {kTop39, UC}})},
      {"length 0", MapOf({{kGiB, WB}, {kTop39, UC}}), kGiB, 0, WB, 66, EFI_INVALID_PARAMETER,
       MapOf({{kGiB, WB}, {kTop39, UC}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<MemoryRange> map = row.map;
    map.resize(70, MemoryRange{0xAA, 0xAA, 0xAA});
    uint32_t count = static_cast<uint32_t>(row.map.size());
    EXPECT_EQ(SetRangeType(map.data(), row.capacity, &count, row.base, row.length, row.type), row.status);
    map.resize(count);
    EXPECT_EQ(map, row.expected) << Text(map);
  }
}

TEST_F(MtrrSettingsTest, ApplyVariableMtrrsGivesTheCheckersEffectiveMap) {
  std::mt19937_64 random(0xA991);
  const std::vector<uint32_t> types = {UC, WT, WB};  // every overlap of these is defined
  for (int round = 0; round < 500; ++round) {
    std::vector<MemoryRange> ranges;
    const int count = 1 + static_cast<int>(random() % 10);
    for (int k = 0; k < count; ++k) {
      // Orders 12 to 38 give blocks from 4 KiB to 256 GiB, half of the address space.
      const unsigned order = 12 + static_cast<unsigned>(random() % 27);
      const uint64_t length = 1ull << order;
      // Picks a multiple of the block size below 2^39, as a variable MTRR requires.
      const uint64_t base = (random() % (kTop39 >> order)) << order;
      ranges.push_back({base, length, types[random() % types.size()]});
    }
    const uint32_t defaultType = types[random() % types.size()];
    // Ten blocks have at most twenty edges and so make at most 21 merged ranges; the capacity of
    // 66 is never the reason for a failure here.
    std::vector<MemoryRange> map(66);
    map[0] = {0, kTop39, defaultType};
    uint32_t mapCount = 1;
    ASSERT_EQ(ApplyVariableMtrrs(ranges.data(), static_cast<uint32_t>(ranges.size()), map.data(), 66, &mapCount),
              EFI_SUCCESS);
    map.resize(mapCount);
    // The checker works out the map from the blocks by its own rules, so an error in how overlaps
    // are ordered does not cancel out.
    EXPECT_EQ(AsEffective(map), emu::EffectiveMapOfRanges(static_cast<int>(defaultType), AsMtrrRanges(ranges), kTop39))
        << Text(ranges);
    // The map stays merged: no two neighbours of one type.
    for (size_t k = 1; k < map.size(); ++k) EXPECT_NE(map[k].Type, map[k - 1].Type) << Text(map);
  }
}

TEST_F(MtrrSettingsTest, FixedRangeRequestsChangeOnlyTheirTypeBytes) {
  struct Row {
    const char* name;
    uint64_t base, length;
    MtrrType type;
    std::vector<std::pair<uint32_t, uint64_t>> writes;  // fixed MTRRs written, from all UC
  } rows[] = {
      {"one 4 KiB unit", 0xC0000, 0x1000, WP, {{0x268, 0x05}}},
      {"two 64 KiB units", 0x10000, 0x20000, WB, {{0x250, 0x0000000000060600ull}}},
      {"the top unit of a 16 KiB MTRR", 0x9C000, 0x4000, WC, {{0x258, 0x0100000000000000ull}}},
      {"across two MTRRs", 0x9C000, 0xC000, WT, {{0x258, 0x0400000000000000ull}, {0x259, 0x0000000000000404ull}}},
      {"a whole 4 KiB MTRR", 0xF8000, 0x8000, WB, {{0x26F, kWbAll}}},
      {"the whole first kMiB",
       0,
       0x100000,
       WB,
       {{0x250, kWbAll},
        {0x258, kWbAll},
        {0x259, kWbAll},
        {0x268, kWbAll},
        {0x269, kWbAll},
        {0x26A, kWbAll},
        {0x26B, kWbAll},
        {0x26C, kWbAll},
        {0x26D, kWbAll},
        {0x26E, kWbAll},
        {0x26F, kWbAll}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Load(MtrrSettings{});
    Cpu().SetMsr(kMsrMtrrDefaultType, 0xC00);
    const uint64_t cr0 = Cpu().Cr0(), cr3 = Cpu().Cr3(), cr4 = Cpu().Cr4();
    EXPECT_EQ(SetMemoryAttributeInSettings(nullptr, row.base, row.length, row.type), EFI_SUCCESS);
    EXPECT_EQ(WithoutTimes(Cpu().Events()), ProtocolAround(row.writes, cr0, cr3, cr4, 0xC00, true, 0xC00));

    MtrrSettings settings{};
    EXPECT_EQ(SetMemoryAttributeInSettings(&settings, row.base, row.length, row.type), EFI_SUCCESS);
    for (uint32_t i = 0; i < kMtrrFixedCount; ++i) {
      EXPECT_EQ(settings.Fixed[i], Cpu().Msr(FixedMtrrTable[i].Msr)) << "settings and registers agree, " << i;
    }
    for (const MtrrVariablePair& pair : settings.Variables) EXPECT_EQ(pair.Mask, 0u) << "no variable MTRR";
    EXPECT_EQ(settings.DefaultType, 0xC00u);
  }
}

TEST_F(MtrrSettingsTest, AFixedMtrrKeepsTheBytesOutsideTheRequest) {
  Load(MtrrSettings{{0x0105060001050600ull, 0, 0, 0x0606060606060606ull}, {}, 0xC06});
  EXPECT_EQ(SetMemoryAttributeInSettings(nullptr, 0xC2000, 0x2000, UC), EFI_SUCCESS);
  EXPECT_EQ(Cpu().Msr(0x268), 0x0606060600000606ull);
  EXPECT_EQ(SetMemoryAttributeInSettings(nullptr, 0x20000, 0x10000, WT), EFI_SUCCESS);
  EXPECT_EQ(Cpu().Msr(0x250), 0x0105060001040600ull);
  EXPECT_TRUE(Cpu().MsrFaults().empty());
}

TEST_F(MtrrSettingsTest, WbBelow2GiBWithNoVariableMtrrInUse) {
  MtrrSettings settings{};
  ASSERT_EQ(SetMemoryAttributeInSettings(&settings, 0, 2 * kGiB, WB), EFI_SUCCESS);
  for (uint32_t i = 0; i < kMtrrFixedCount; ++i) EXPECT_EQ(settings.Fixed[i], kWbAll) << i;
  EXPECT_EQ(settings.Variables[0].Base, 0x6u);
  EXPECT_EQ(settings.Variables[0].Mask, 0x7F80000800ull);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(settings.Variables[i].Mask, 0u) << i;
  EXPECT_EQ(settings.DefaultType, 0xC00u);
  EXPECT_EQ(emu::EffectiveMapOfRegisters(RegistersOf(settings, 10)),
            AsEffective(MapOf({{2 * kGiB, WB}, {kTop39, UC}})));
}

TEST_F(MtrrSettingsTest, ARequestThatChangesNothingWritesNothing) {
  MtrrSettings settings{};
  settings.Fixed[3] = kWbAll;
  settings.Variables[0] = Pair(0, 2 * kGiB, WB);
  settings.DefaultType = 0xC00;
  Load(settings);
  struct Row {
    const char* name;
    uint64_t base, length;
    MtrrType type;
  } rows[] = {{"variable part", 4 * kGiB, kGiB, UC},
              {"inside a WB MTRR", kGiB, kMiB, WB},
              {"fixed part", 0xC0000, 0x8000, WB},
              {"both", 0xC0000, 0x8000, WB}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SetMemoryAttributeInSettings(nullptr, row.base, row.length, row.type), EFI_SUCCESS);
    EXPECT_TRUE(Cpu().Events().empty());
    MtrrSettings copy = settings;
    copy.DefaultType = 0;
    EXPECT_EQ(SetMemoryAttributeInSettings(&copy, row.base, row.length, row.type), EFI_SUCCESS);
    MtrrSettings expected = settings;
    expected.DefaultType = 0xC00;
    EXPECT_TRUE(SameSettings(copy, expected)) << "only bits 10 and 11 of the default type change";
  }
}

TEST_F(MtrrSettingsTest, KeptMtrrsStayInTheirSlotsAndNewOnesFillFreedSlotsInOrder) {
  // Slot 0 holds a block the new layout also needs; slots 1 and 2 go; slot 3 was free already.
  MtrrSettings settings{};
  settings.Variables[0] = Pair(8 * kGiB, 8 * kGiB, WB);
  settings.Variables[1] = Pair(0, 2 * kGiB, WB);
  settings.Variables[2] = Pair(2 * kGiB, kGiB, WB);
  settings.Variables[4] = Pair(32 * kGiB, 32 * kGiB, WB);
  settings.DefaultType = 0xC00;
  Load(settings);
  const uint64_t cr0 = Cpu().Cr0(), cr3 = Cpu().Cr3(), cr4 = Cpu().Cr4();
  // WB up to 3.5 GiB: {0, 4 GiB, WB} with {3.5 GiB, 512 MiB, UC} replaces slots 1 and 2.
  ASSERT_EQ(SetMemoryAttributeInSettings(nullptr, 3 * kGiB, 512 * kMiB, WB), EFI_SUCCESS);
  const MtrrVariablePair wb4g = Pair(0, 4 * kGiB, WB), uc = Pair(3 * kGiB + 512 * kMiB, 512 * kMiB, UC);
  EXPECT_EQ(WithoutTimes(Cpu().Events()),
            ProtocolAround({{0x202, wb4g.Base}, {0x203, wb4g.Mask}, {0x204, uc.Base}, {0x205, uc.Mask}}, cr0, cr3, cr4,
                           0xC00, true, 0xC00));

  MtrrSettings inMemory = settings;
  ASSERT_EQ(SetMemoryAttributeInSettings(&inMemory, 3 * kGiB, 512 * kMiB, WB), EFI_SUCCESS);
  EXPECT_EQ(inMemory.Variables[0].Base, settings.Variables[0].Base);
  EXPECT_EQ(inMemory.Variables[1].Base, wb4g.Base);
  EXPECT_EQ(inMemory.Variables[2].Base, uc.Base);
  EXPECT_EQ(inMemory.Variables[3].Mask, 0u);
  EXPECT_EQ(inMemory.Variables[4].Base, settings.Variables[4].Base);
  EXPECT_EQ(emu::EffectiveMapOfRegisters(RegistersOf(inMemory, 10)), AsEffective(MapOf({{kMiB, UC},
                                                                                        {3 * kGiB + 512 * kMiB, WB},
                                                                                        {8 * kGiB, UC},
                                                                                        {16 * kGiB, WB},
                                                                                        {32 * kGiB, UC},
                                                                                        {64 * kGiB, WB},
                                                                                        {kTop39, UC}})));
  EXPECT_EQ(emu::EffectiveMapOfRegisters(emu::ReadMtrrRegisters(Cpu())),
            emu::EffectiveMapOfRegisters(RegistersOf(inMemory, 10)))
      << "the registers got the same layout";

  // Fewer MTRRs afterwards: the freed slot is written disabled.
  ASSERT_EQ(SetMemoryAttributeInSettings(&inMemory, 3 * kGiB + 512 * kMiB, 512 * kMiB, WB), EFI_SUCCESS);
  EXPECT_EQ(inMemory.Variables[1].Base, wb4g.Base);
  EXPECT_EQ(inMemory.Variables[2].Base, 0u);
  EXPECT_EQ(inMemory.Variables[2].Mask, 0u);
  EXPECT_EQ(emu::EffectiveMapOfRegisters(RegistersOf(inMemory, 10)), AsEffective(MapOf({{kMiB, UC},
                                                                                        {4 * kGiB, WB},
                                                                                        {8 * kGiB, UC},
                                                                                        {16 * kGiB, WB},
                                                                                        {32 * kGiB, UC},
                                                                                        {64 * kGiB, WB},
                                                                                        {kTop39, UC}})));
}

TEST_F(MtrrSettingsTest, TheTopOfTheAddressSpaceIsAValidEnd) {
  MtrrSettings settings{};
  settings.DefaultType = 0xC06;
  ASSERT_EQ(SetMemoryAttributeInSettings(&settings, kTop39 - 64 * kGiB, 64 * kGiB, UC), EFI_SUCCESS);
  EXPECT_EQ(settings.Variables[0].Base, kTop39 - 64 * kGiB);
  EXPECT_EQ(settings.Variables[0].Mask, 0x7000000800ull);
  EXPECT_EQ(emu::EffectiveMapOfRegisters(RegistersOf(settings, 10)),
            AsEffective(MapOf({{kMiB, UC}, {kTop39 - 64 * kGiB, WB}, {kTop39, UC}})));
  // The whole space above 1 MiB.
  ASSERT_EQ(SetMemoryAttributeInSettings(&settings, kMiB, kTop39 - kMiB, WB), EFI_SUCCESS);
  EXPECT_EQ(emu::EffectiveMapOfRegisters(RegistersOf(settings, 10)), AsEffective(MapOf({{kMiB, UC}, {kTop39, WB}})));
}

TEST_F(MtrrSettingsTest, RefusedRequestsChangeNeitherSettingsNorRegisters) {
  MtrrSettings base{};
  base.Fixed[0] = kWbAll;
  base.Variables[0] = Pair(0, 2 * kGiB, WB);
  base.Variables[1] = Pair(3 * kGiB, 256 * kMiB, WC);
  base.DefaultType = 0xC00;

  struct Row {
    const char* name;
    uint64_t base, length;
    MtrrType type;
    EFI_STATUS status;
    void (*prepare)(emu::Cpu&, MtrrSettings&);
  } rows[] = {
      {"no MTRRs", 0, 2 * kGiB, WB, EFI_UNSUPPORTED, [](emu::Cpu& cpu, MtrrSettings&) { cpu.SetCpuid(1, {}); }},
      {"length 0", 4 * kGiB, 0, WB, EFI_INVALID_PARAMETER, nullptr},
      {"unaligned base", 4 * kGiB + 0x800, 4 * kKiB, WB, EFI_UNSUPPORTED, nullptr},
      {"unaligned end", 4 * kGiB, 4 * kKiB + 1, WB, EFI_UNSUPPORTED, nullptr},
      {"base above the space", kTop39, 4 * kKiB, WB, EFI_UNSUPPORTED, nullptr},
      {"end above the space", kTop39 - kGiB, 2 * kGiB, WB, EFI_UNSUPPORTED, nullptr},
      {"end wraps past 2^64", 0x10000, 0 - 0x10000ull, WB, EFI_UNSUPPORTED, nullptr},
      {"type 2", 4 * kGiB, kGiB, {2}, EFI_INVALID_PARAMETER, nullptr},
      {"type 3", 0xC0000, 0x1000, {3}, EFI_INVALID_PARAMETER, nullptr},
      {"type 7", 4 * kGiB, kGiB, {7}, EFI_INVALID_PARAMETER, nullptr},
      {"type 0x106", 4 * kGiB, kGiB, {0x106}, EFI_INVALID_PARAMETER, nullptr},
      {"fixed piece off a 4 KiB unit", 0xC0800, 0x800, WP, EFI_UNSUPPORTED, nullptr},
      {"fixed piece off a 64 KiB unit", 0x1000, 0x1000, WB, EFI_UNSUPPORTED, nullptr},
      {"fixed length not a unit multiple", 0x80000, 0x2000, WB, EFI_UNSUPPORTED, nullptr},
      // The variable part is computed first; the bad fixed part still stops everything.
      {"fixed part bad, variable part fine", 0x1000, 4 * kGiB, WT, EFI_UNSUPPORTED, nullptr},
      {"more MTRRs than VCNT", 5 * kGiB, 4 * kKiB, WB, EFI_OUT_OF_RESOURCES,
       [](emu::Cpu& cpu, MtrrSettings&) { cpu.DefineReadOnlyMsr(kMsrMtrrCapability, 0x502); }},
      {"map over 66 ranges", 0x7000000000ull + 0x3000, 4 * kKiB, WT, EFI_OUT_OF_RESOURCES,
       [](emu::Cpu& cpu, MtrrSettings& s) {
         cpu.DefineMtrrs(32, 39);
         s = MtrrSettings{};
         s.DefaultType = 0xC00;
         for (uint32_t i = 0; i < 32; ++i) s.Variables[i] = Pair(0x100000000ull * (i + 1) + 0x1000, 4 * kKiB, WB);
       }},
      {"scratch too small", 0x7000000000ull + 0x1000, 4 * kKiB, WB, EFI_BUFFER_TOO_SMALL,
       [](emu::Cpu& cpu, MtrrSettings& s) {
         cpu.DefineMtrrs(32, 39);
         s = MtrrSettings{};
         s.DefaultType = 0xC00;
         for (uint32_t i = 0; i < 24; ++i) s.Variables[i] = Pair(0x200000ull * (i + 1) + 0x1000, 4 * kKiB, WB);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emu::Machine fresh;  // each row on its own processor
    emu::Cpu& cpu = fresh.CurrentCpu();
    MtrrSettings settings = base;
    if (row.prepare) row.prepare(cpu, settings);
    for (uint32_t i = 0; i < kMtrrFixedCount; ++i) cpu.SetMsr(FixedMtrrTable[i].Msr, settings.Fixed[i]);
    const uint32_t count = static_cast<uint32_t>(cpu.Msr(kMsrMtrrCapability) & 0xFF);
    for (uint32_t i = 0; i < count && i < 32; ++i) {
      cpu.SetMsr(0x200 + 2 * i, settings.Variables[i].Base);
      cpu.SetMsr(0x201 + 2 * i, settings.Variables[i].Mask);
    }
    cpu.SetMsr(kMsrMtrrDefaultType, settings.DefaultType);
    cpu.ClearEvents();
    std::vector<uint64_t> before;
    for (uint32_t msr = 0x200; msr < 0x300; ++msr) before.push_back(cpu.Msr(msr));

    const MtrrSettings original = settings;
    EXPECT_EQ(SetMemoryAttributeInSettings(&settings, row.base, row.length, row.type), row.status);
    EXPECT_TRUE(SameSettings(settings, original));
    EXPECT_EQ(SetMemoryAttributeInSettings(nullptr, row.base, row.length, row.type), row.status);
    EXPECT_TRUE(cpu.Events().empty());
    std::vector<uint64_t> after;
    for (uint32_t msr = 0x200; msr < 0x300; ++msr) after.push_back(cpu.Msr(msr));
    EXPECT_EQ(after, before);
  }
}

// Random requests, 4 KiB-aligned, below and above 1 MiB, on settings and on the registers: after
// each success the checker's effective map of the result is the previous map with the request
// painted in; after each failure nothing changed.
TEST_F(MtrrSettingsTest, RandomRequestSequencesPaintTheEffectiveMap) {
  // The seed is fixed, so a failing sequence can be repeated.
  std::mt19937_64 random(0x5E77);
  const std::vector<MtrrType> types = {UC, WC, WT, WP, WB};
  int successes = 0, failures = 0;
  for (int sequence = 0; sequence < 60; ++sequence) {
    MtrrSettings settings{};
    settings.DefaultType = sequence % 2 ? 0xC06 : 0xC00;
    // Odd sequences start from a space that is WB throughout, even ones from one that is UC
    // throughout, so both kinds of default type are laid out.
    if (sequence % 2) {
      for (uint64_t& fixed : settings.Fixed) fixed = kWbAll;
    }
    Load(settings);
    for (int step = 0; step < 12; ++step) {
      uint64_t base, length;
      // About a quarter of the requests start in the first MiB. Chosen purely by address they
      // would hardly occur in a 512 GiB space.
      if (random() % 4 == 0) {
        base = (random() % 256) * 0x1000;
        // Up to 256 KiB, so a request near the end of the first MiB can run past it and need fixed
        // and variable MTRRs together.
        length = (1 + random() % 64) * 0x1000;
        // Below 0xC0000 the units are 16 and 64 KiB.
        if (base < 0xC0000) {
          const uint64_t unit = base < 0x80000 ? 0x10000 : 0x4000;
          base &= ~(unit - 1);
          // A request may run on into an area with smaller units and still be aligned there,
          // because 64 KiB is a multiple of 16 KiB and both are multiples of 4 KiB.
          length = (1 + random() % 8) * unit;
        }
      } else {
        // Orders 12 to 37 give sizes from 4 KiB to 128 GiB. The shifts of a few pages below make
        // many requests uneven, which takes several MTRRs or an exception block.
        const unsigned order = 12 + static_cast<unsigned>(random() % 26);
        base = (random() % (kTop39 >> order)) << order;
        if (random() % 2) base += (random() % 16) << 12;
        length = (1ull << order) + ((random() % 2) ? ((random() % 8) << 12) : 0);
        if (base + length > kTop39) length = kTop39 - base;
      }
      const MtrrType type = types[random() % types.size()];
      // Taken before the request, since the expected map is built from this one.
      const auto before = emu::EffectiveMapOfRegisters(RegistersOf(settings, 10));
      const MtrrSettings original = settings;
      const EFI_STATUS status = SetMemoryAttributeInSettings(&settings, base, length, type);
      // The registers went through the same requests from the same start, so both calls must agree
      // on the status.
      const EFI_STATUS registerStatus = SetMemoryAttributeInSettings(nullptr, base, length, type);
      ASSERT_EQ(status, registerStatus);
      // Refusals are expected, for instance when ten pairs are not enough. The sequence then goes
      // on from the unchanged state.
      if (EFI_ERROR(status)) {
        ++failures;
        ASSERT_TRUE(SameSettings(settings, original));
        continue;
      }
      ++successes;
      // Expected: the old map with [base, base + length) painted.
      std::map<uint64_t, int> paint;  // start -> type
      for (const auto& range : before) paint[range.base] = range.type;
      std::vector<emu::EffectiveRange> expected;
      for (const auto& range : before) {
        const uint64_t end = range.base + range.length, limit = base + length;
        // Keeps what lies before the request. A range that contains the whole request passes this
        // test and the next one and leaves two pieces: [0, 8) with [2, 4) painted leaves [0, 2)
        // and [4, 8).
        if (range.base < base) expected.push_back({range.base, std::min(end, base) - range.base, range.type});
        if (end > limit) {
          // A range wholly behind the request keeps its own start; one that overlaps the end
          // starts at `limit`.
          const uint64_t from = std::max(range.base, limit);
          expected.push_back({from, end - from, range.type});
        }
      }
      expected.push_back({base, length, static_cast<int>(type)});
      // The painted range was appended last, so the list has to be put in address order before
      // neighbours can be merged.
      std::sort(expected.begin(), expected.end(),
                [](const emu::EffectiveRange& a, const emu::EffectiveRange& b) { return a.base < b.base; });
      const auto after = emu::EffectiveMapOfRegisters(RegistersOf(settings, 10));
      // Merging joins neighbours of one type. Without it, a request that extends an equal
      // neighbour would differ from the checker's map by a boundary that means nothing.
      ASSERT_EQ(after, emu::MergeEffectiveRanges(expected))
          << "request [0x" << std::hex << base << ", 0x" << base + length << ") type " << type;
      // The processor's registers hold the same settings.
      MtrrSettings read{};
      ReadAllMtrrs(&read);
      // Full equality is possible because `read` starts zeroed and slots past the tenth stay zero
      // in `settings` as well.
      ASSERT_TRUE(SameSettings(read, settings));
      ASSERT_TRUE(Cpu().MsrFaults().empty());
    }
  }
  // Guards against a run that proves little: of the 720 requests, more than 300 must be accepted
  // and compared.
  EXPECT_GT(successes, 300);
  RecordProperty("failures", failures);
}

}  // namespace
