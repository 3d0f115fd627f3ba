// The reference for effective memory types: the processor's precedence rules, fixed ranges, the
// enable bits and mask decoding, checked against hand-worked maps and against a per-address
// evaluation on random register sets.
#include "platform/machine/mtrr_effective_map.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/machine/cpu.h"

namespace emu {
namespace {

constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;
// One past the highest address at 39 address bits, which is 512 GiB. Every expected map has to end
// exactly here.
constexpr uint64_t kTop39 = 1ull << 39;
// kEnable and kValid are the same bit in different registers: kEnable goes into the default-type
// register, kValid into the mask half of a variable pair.
constexpr uint64_t kEnable = 1ull << 11, kFixedEnable = 1ull << 10, kValid = 1ull << 11;

// The length must be a power of two of at least 4 KiB and the base a multiple of it, or the mask
// does not describe one range. For 2 GiB at 39 bits the mask clears bits 0 to 30, giving
// 0x7F80000000, and the valid bit makes it 0x7F80000800.
std::pair<uint64_t, uint64_t> Pair(uint64_t base, uint64_t length, int type, unsigned bits = 39) {
  const uint64_t valid = (1ull << bits) - 1;
  return {base | static_cast<uint64_t>(type), (~(length - 1) & valid & ~0xFFFull) | kValid};
}

// The expected pieces must run in address order from 0 to kTop39, with neighbours of equal type
// merged. In the "UC inside WB" row the UC range from 3 to 4 GiB therefore joins the UC default
// above it.
struct RangesRow {
  const char* name;
  int defaultType;
  std::vector<MtrrRange> ranges;
  std::vector<EffectiveRange> expected;
};

TEST(MtrrEffectiveMap, PrecedenceOfOverlappingRanges) {
  const RangesRow rows[] = {
      {"nothing: the default type", kMtrrUc, {}, {{0, kTop39, kMtrrUc}}},
      {"one range",
       kMtrrUc,
       {{0, 2 * kGiB, kMtrrWb}},
       {{0, 2 * kGiB, kMtrrWb}, {2 * kGiB, kTop39 - 2 * kGiB, kMtrrUc}}},
      {"UC inside WB wins",
       kMtrrUc,
       {{0, 4 * kGiB, kMtrrWb}, {3 * kGiB, 1 * kGiB, kMtrrUc}},
       {{0, 3 * kGiB, kMtrrWb}, {3 * kGiB, kTop39 - 3 * kGiB, kMtrrUc}}},
      {"WT over WB gives WT",
       kMtrrUc,
       {{0, 4 * kGiB, kMtrrWb}, {1 * kGiB, 1 * kGiB, kMtrrWt}},
       {{0, 1 * kGiB, kMtrrWb},
        {1 * kGiB, 1 * kGiB, kMtrrWt},
        {2 * kGiB, 2 * kGiB, kMtrrWb},
        {4 * kGiB, kTop39 - 4 * kGiB, kMtrrUc}}},
      {"WC over WB is undefined",
       kMtrrUc,
       {{0, 4 * kGiB, kMtrrWb}, {2 * kGiB, 256 * kMiB, kMtrrWc}},
       {{0, 2 * kGiB, kMtrrWb},
        {2 * kGiB, 256 * kMiB, kMtrrUndefined},
        {2 * kGiB + 256 * kMiB, 2 * kGiB - 256 * kMiB, kMtrrWb},
        {4 * kGiB, kTop39 - 4 * kGiB, kMtrrUc}}},
      {"two equal ranges overlapping",
       kMtrrWb,
       {{0, 1 * kGiB, kMtrrWp}, {0, 512 * kMiB, kMtrrWp}},
       {{0, 1 * kGiB, kMtrrWp}, {1 * kGiB, kTop39 - 1 * kGiB, kMtrrWb}}},
      {"a range equal to the default merges away", kMtrrWb, {{8 * kGiB, 8 * kGiB, kMtrrWb}}, {{0, kTop39, kMtrrWb}}},
  };
  for (const RangesRow& row : rows) {
    EXPECT_EQ(EffectiveMapOfRanges(row.defaultType, row.ranges, kTop39), row.expected)
        << row.name << ": " << EffectiveMapText(EffectiveMapOfRanges(row.defaultType, row.ranges, kTop39));
  }
}

TEST(MtrrEffectiveMap, EnableBitsAndFixedRanges) {
  MtrrRegisters registers;
  registers.variable = {Pair(0, 2 * kGiB, kMtrrWb), {0, 0}};
  registers.fixed[0] = 0x0606060606060606;                                  // 0-0x7FFFF WB
  registers.fixed[1] = 0x0606060606060606;                                  // 0x80000-0x9FFFF WB
  registers.fixed[2] = 0;                                                   // 0xA0000-0xBFFFF UC
  for (size_t i = 3; i < 11; ++i) registers.fixed[i] = 0x0505050505050505;  // WP
  registers.fixed[3] = 0x0505050505050500;                                  // the first 4 KiB unit at 0xC0000 UC

  registers.defaultType = kMtrrUc;  // MTRRs off
  EXPECT_EQ(EffectiveMapOfRegisters(registers), (std::vector<EffectiveRange>{{0, kTop39, kMtrrUc}}));
  EXPECT_EQ(EffectiveTypeAt(registers, 0x1000), kMtrrUc);

  registers.defaultType = kEnable | kMtrrUc;  // variable only: the fixed registers are ignored
  EXPECT_EQ(EffectiveMapOfRegisters(registers),
            (std::vector<EffectiveRange>{{0, 2 * kGiB, kMtrrWb}, {2 * kGiB, kTop39 - 2 * kGiB, kMtrrUc}}));

  registers.defaultType = kEnable | kFixedEnable | kMtrrUc;
  const std::vector<EffectiveRange> expected = {{0, 0xA0000, kMtrrWb},
                                                {0xA0000, 0x21000, kMtrrUc},
                                                {0xC1000, 0x3F000, kMtrrWp},
                                                {1 * kMiB, 2 * kGiB - 1 * kMiB, kMtrrWb},
                                                {2 * kGiB, kTop39 - 2 * kGiB, kMtrrUc}};
  EXPECT_EQ(EffectiveMapOfRegisters(registers), expected) << EffectiveMapText(EffectiveMapOfRegisters(registers));
  EXPECT_EQ(EffectiveTypeAt(registers, 0xC0FFF), kMtrrUc);
  EXPECT_EQ(EffectiveTypeAt(registers, 0xC1000), kMtrrWp);
  EXPECT_EQ(EffectiveTypeAt(registers, 0xFFFFF), kMtrrWp);
}

TEST(MtrrEffectiveMap, DecodesMasks) {
  MtrrRange range;
  bool contiguous = false;
  EXPECT_FALSE(DecodeVariableMtrr({0x6, 0}, 39, &range, &contiguous)) << "valid bit clear";
  ASSERT_TRUE(DecodeVariableMtrr(Pair(0xFF000000, 16 * kMiB, kMtrrWp), 39, &range, &contiguous));
  EXPECT_TRUE(contiguous);
  EXPECT_EQ(range, (MtrrRange{0xFF000000, 16 * kMiB, kMtrrWp}));
  // Mask bits above the address width are ignored.
  ASSERT_TRUE(DecodeVariableMtrr({0x4000000000 | kMtrrWc, 0xFFFFFFF0000000 | kValid}, 39, &range, &contiguous));
  EXPECT_EQ(range, (MtrrRange{0x4000000000, 256 * kMiB, kMtrrWc}));
  // A mask with a hole covers a scattered set: decoded, but flagged.
  ASSERT_TRUE(DecodeVariableMtrr({0, 0x7F7FFFF000 | kValid}, 39, &range, &contiguous));
  EXPECT_FALSE(contiguous);
}

TEST(MtrrEffectiveMap, MapAgreesWithPerAddressEvaluationOnRandomRegisters) {
  // The constant seed repeats the same register sets on every run, so a failing round can be
  // reproduced.
  std::mt19937_64 random(20261222);
  const int types[] = {kMtrrUc, kMtrrWc, kMtrrWt, kMtrrWp, kMtrrWb};
  for (int round = 0; round < 300; ++round) {
    MtrrRegisters registers;
    registers.defaultType = kEnable | kFixedEnable | static_cast<uint64_t>(types[random() % 5]);
    for (uint64_t& fixed : registers.fixed) {
      for (int unit = 0; unit < 8; ++unit) fixed |= static_cast<uint64_t>(types[random() % 5]) << (8 * unit);
    }
    for (int i = 0; i < 6; ++i) {
      // Sizes run from 4 KiB (12 bits) to 128 GiB (37 bits). The base is a random multiple of the
      // size below 2^39, so each range is aligned and ends at or below kTop39.
      const unsigned sizeBits = 12 + random() % 26;
      const uint64_t base = (random() % (1ull << (39 - sizeBits))) << sizeBits;
      registers.variable.push_back(Pair(base, 1ull << sizeBits, types[random() % 5]));
    }
    const std::vector<EffectiveRange> map = EffectiveMapOfRegisters(registers);
    ASSERT_FALSE(map.empty());
    // Holds the end of the previous piece. Requiring each base to equal it rules out gaps and
    // overlaps, and the check after the loop proves that the map reaches the top.
    uint64_t next = 0;
    for (const EffectiveRange& r : map) {
      ASSERT_EQ(r.base, next) << "gap or overlap";
      next = r.base + r.length;
      // The ends of every piece and a point inside agree with the processor's own test.
      for (uint64_t address : {r.base, r.base + r.length / 2, r.base + r.length - 1}) {
        ASSERT_EQ(EffectiveTypeAt(registers, address), r.type) << std::hex << address;
      }
    }
    EXPECT_EQ(next, kTop39);
  }
}

TEST(MtrrEffectiveMap, ReadsAProcessorsRegisters) {
  Cpu cpu(0);
  cpu.SetMsr(kMsrMtrrDefaultType, kEnable | kMtrrWb);
  cpu.SetMsr(kMsrMtrrPhysBase0, Pair(3 * kGiB, 1 * kGiB, kMtrrUc).first);
  cpu.SetMsr(kMsrMtrrPhysBase0 + 1, Pair(3 * kGiB, 1 * kGiB, kMtrrUc).second);
  const MtrrRegisters registers = ReadMtrrRegisters(cpu);
  EXPECT_EQ(registers.physicalAddressBits, 39u);
  EXPECT_EQ(registers.variable.size(), 10u);
  EXPECT_EQ(EffectiveMapOfRegisters(registers),
            (std::vector<EffectiveRange>{
                {0, 3 * kGiB, kMtrrWb}, {3 * kGiB, 1 * kGiB, kMtrrUc}, {4 * kGiB, kTop39 - 4 * kGiB, kMtrrWb}}));
  cpu.SetCpuid(0x80000000, {0x80000004, 0, 0, 0});
  EXPECT_EQ(ReadMtrrRegisters(cpu).physicalAddressBits, 36u) << "without leaf 0x80000008";
}

}  // namespace
}  // namespace emu
