// The GCD memory-space map: adding space, descriptor look-up, attribute and capability changes with
// their splits and merges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/memory_space_map.h"

namespace emu {
namespace {

constexpr UINT64 kTop = 1ull << 48;
constexpr EFI_MEMORY_ATTRIBUTES kMmioCaps = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_RUNTIME;
constexpr EFI_MEMORY_ATTRIBUTES kRamCaps =
    EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_XP;

// A compact view of a descriptor for comparisons.
struct Range {
  UINT64 base, length;
  EFI_GCD_MEMORY_TYPE type;
  UINT64 capabilities, attributes;
  // Compares all five fields, so two ranges that differ only in capabilities or attributes are
  // unequal.
  bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Range& r) {
  return os << std::hex << "{0x" << r.base << " +0x" << r.length << " type " << r.type << " caps 0x" << r.capabilities
            << " attrs 0x" << r.attributes << "}";
}

// The result is a copy, so later changes to the map do not show in it.
std::vector<Range> View(const MemorySpaceMap& map) {
  std::vector<Range> out;
  for (const auto& d : map.Descriptors())
    out.push_back({d.BaseAddress, d.Length, d.GcdMemoryType, d.Capabilities, d.Attributes});
  return out;
}

// The map always covers [0, 2^48) in order, without gaps or empty descriptors, and never holds two
// neighbours that could be merged.
void ExpectWellFormed(const MemorySpaceMap& map) {
  const auto d = map.Descriptors();
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_FALSE(d.empty());
  // End of the descriptor before, exclusive. Starting at 0 makes the first descriptor begin at
  // address 0.
  UINT64 next = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    // One equality catches both faults: a base above next is a gap, a base below it an overlap.
    EXPECT_EQ(d[i].BaseAddress, next) << "descriptor " << i;
    // Needs its own check, because an empty descriptor leaves next where it was and would pass the
    // base comparison.
    EXPECT_NE(d[i].Length, 0u) << "descriptor " << i;
    next = d[i].BaseAddress + d[i].Length;
    if (i > 0) {
      // Neighbours may agree in two of the three properties; only agreement in all three means a
      // merge was missed.
      const bool same = d[i].GcdMemoryType == d[i - 1].GcdMemoryType && d[i].Capabilities == d[i - 1].Capabilities &&
                        d[i].Attributes == d[i - 1].Attributes;
      EXPECT_FALSE(same) << "descriptors " << i - 1 << " and " << i << " should have been merged";
    }
  }
  EXPECT_EQ(next, kTop);
}

TEST(MemorySpaceMapTest, StartsAsOneNonExistentRange) {
  MemorySpaceMap map;
  EXPECT_EQ(View(map), (std::vector<Range>{{0, kTop, EfiGcdMemoryTypeNonExistent, 0, 0}}));
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  // kTop is exclusive: kTop - 1 is the last address with a descriptor, and kTop itself is not
  // found.
  EXPECT_EQ(map.GetMemorySpaceDescriptor(kTop - 1, &d), EFI_SUCCESS);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeNonExistent);
  EXPECT_EQ(map.GetMemorySpaceDescriptor(kTop, &d), EFI_NOT_FOUND);
  EXPECT_EQ(map.GetMemorySpaceDescriptor(0, nullptr), EFI_INVALID_PARAMETER);
}

struct AddRow {
  const char* what;
  EFI_GCD_MEMORY_TYPE type;
  UINT64 base, length;
  EFI_STATUS status;
};

class AddMemorySpaceTest : public ::testing::TestWithParam<AddRow> {};

TEST_P(AddMemorySpaceTest, AddsOnlyOverNonExistentSpace) {
  const AddRow row = GetParam();
  MemorySpaceMap map;
  // System memory at [0x100000, 0x200000) is the obstacle that the overlap rows run into.
  ASSERT_EQ(map.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0x100000, 0x100000, kRamCaps), EFI_SUCCESS);
  const auto before = View(map);
  // The capabilities are the same for each row, so a refusal can only come from the type, the base
  // or the length.
  EXPECT_EQ(map.AddMemorySpace(row.type, row.base, row.length, kMmioCaps), row.status) << row.what;
  if (row.status != EFI_SUCCESS) EXPECT_EQ(View(map), before) << row.what << ": a refused add changes nothing";
  ExpectWellFormed(map);
}

// The overlap rows miss by one page: 0xFF000 + 0x2000 = 0x101000 reaches into the RAM, and
// 0x1FF000 is its last page. In "wraps around", 0x300000 + ~0 comes to 0x2FFFFF in 64 bits, which
// looks like an end below the top, so a plain comparison of base + length with the top would let
// it through.
INSTANTIATE_TEST_SUITE_P(
    Rows, AddMemorySpaceTest,
    ::testing::Values(AddRow{"below", EfiGcdMemoryTypeMemoryMappedIo, 0, 0x100000, EFI_SUCCESS},
                      AddRow{"above", EfiGcdMemoryTypeMemoryMappedIo, 0x200000, 0x1000, EFI_SUCCESS},
                      AddRow{"up to the top", EfiGcdMemoryTypeReserved, kTop - 0x1000, 0x1000, EFI_SUCCESS},
                      AddRow{"overlaps the start", EfiGcdMemoryTypeMemoryMappedIo, 0xFF000, 0x2000, EFI_ACCESS_DENIED},
                      AddRow{"overlaps the end", EfiGcdMemoryTypeMemoryMappedIo, 0x1FF000, 0x2000, EFI_ACCESS_DENIED},
                      AddRow{"inside", EfiGcdMemoryTypeMemoryMappedIo, 0x180000, 0x1000, EFI_ACCESS_DENIED},
                      AddRow{"zero length", EfiGcdMemoryTypeMemoryMappedIo, 0x300000, 0, EFI_INVALID_PARAMETER},
                      AddRow{"non-existent type", EfiGcdMemoryTypeNonExistent, 0x300000, 0x1000, EFI_INVALID_PARAMETER},
                      AddRow{"type out of range", EfiGcdMemoryTypeMaximum, 0x300000, 0x1000, EFI_INVALID_PARAMETER},
                      AddRow{"past the top", EfiGcdMemoryTypeMemoryMappedIo, kTop - 0x1000, 0x2000, EFI_UNSUPPORTED},
                      AddRow{"wraps around", EfiGcdMemoryTypeMemoryMappedIo, 0x300000, ~0ull, EFI_UNSUPPORTED}));

TEST(MemorySpaceMapTest, AddSplitsTheNonExistentRange) {
  MemorySpaceMap map;
  ASSERT_EQ(map.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xC0000000, 0x10000000, kMmioCaps), EFI_SUCCESS);
  // The new range ends at 0xC0000000 + 0x10000000 = 0xD0000000. What is left of the non-existent
  // range stays as one descriptor on each side.
  EXPECT_EQ(View(map), (std::vector<Range>{{0, 0xC0000000, EfiGcdMemoryTypeNonExistent, 0, 0},
                                           {0xC0000000, 0x10000000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCaps, 0},
                                           {0xD0000000, kTop - 0xD0000000, EfiGcdMemoryTypeNonExistent, 0, 0}}));
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  // Asks for the last byte of the range and gets the descriptor of the whole range, not one that
  // starts at the address asked for.
  ASSERT_EQ(map.GetMemorySpaceDescriptor(0xCFFFFFFF, &d), EFI_SUCCESS);
  EXPECT_EQ(d.BaseAddress, 0xC0000000u);
  EXPECT_EQ(d.Length, 0x10000000u);
  ASSERT_EQ(map.GetMemorySpaceDescriptor(0xD0000000, &d), EFI_SUCCESS);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeNonExistent);
}

TEST(MemorySpaceMapTest, AdjacentAddsOfTheSameKindMerge) {
  MemorySpaceMap map;
  ASSERT_EQ(map.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0x0, 0x80000, kRamCaps), EFI_SUCCESS);
  // Starts exactly where the first add ended, with equal type, capabilities and attributes, so the
  // two become one descriptor of 0x80000 + 0x80000 = 0x100000 bytes.
  ASSERT_EQ(map.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0x80000, 0x80000, kRamCaps), EFI_SUCCESS);
  // Adjacent and with the same capabilities, but the different type keeps it apart.
  ASSERT_EQ(map.AddMemorySpace(EfiGcdMemoryTypeReserved, 0x100000, 0x1000, kRamCaps), EFI_SUCCESS);
  EXPECT_EQ(View(map)[0], (Range{0, 0x100000, EfiGcdMemoryTypeSystemMemory, kRamCaps, 0}));
  EXPECT_EQ(View(map)[1], (Range{0x100000, 0x1000, EfiGcdMemoryTypeReserved, kRamCaps, 0}));
  ExpectWellFormed(map);
}

// ---- Attributes ---------------------------------------------------------------------------------

class AttributesTest : public ::testing::Test {
 protected:
  // Leaves four descriptors: non-existent, the large MMIO range with UC set, the small MMIO range
  // with no attributes, non-existent. The size checks in the tests count from these four. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    // [0xC0000000, 0xD0000000) MMIO, then [0xD0000000, 0xD0100000) MMIO with other capabilities.
    ASSERT_EQ(map.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xC0000000, 0x10000000, kMmioCaps), EFI_SUCCESS);
    ASSERT_EQ(map.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xD0000000, 0x100000, EFI_MEMORY_UC), EFI_SUCCESS);
    ASSERT_EQ(map.SetMemorySpaceAttributes(0xC0000000, 0x10000000, EFI_MEMORY_UC), EFI_SUCCESS);
    // The attribute call above was logged too; without this the tests that count changes would see
    // one too many.
    map.ClearChanges();
  }
  MemorySpaceMap map;
};

struct AttributeRow {
  const char* what;
  UINT64 base, length;
  EFI_MEMORY_ATTRIBUTES attributes;
  EFI_STATUS status;
};

// WithParamInterface rather than TestWithParam, because AttributesTest already brings in
// ::testing::Test and a second copy of that base would be ambiguous.
class SetAttributesTest : public AttributesTest, public ::testing::WithParamInterface<AttributeRow> {};

TEST_P(SetAttributesTest, ChecksTheWholeRangeFirst) {
  const AttributeRow row = GetParam();
  const auto before = View(map);
  EXPECT_EQ(map.SetMemorySpaceAttributes(row.base, row.length, row.attributes), row.status) << row.what;
  // Matters most for ranges over two descriptors: the first part must not be changed when the
  // second part is what refuses the call.
  if (row.status != EFI_SUCCESS) EXPECT_EQ(View(map), before) << row.what;
  ExpectWellFormed(map);
  ASSERT_EQ(map.Changes().size(), 1u) << "every call is logged";
  EXPECT_EQ(map.Changes()[0].status, row.status);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SetAttributesTest,
    ::testing::Values(AttributeRow{"within capabilities", 0xC0000000, 0x10000000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME,
                                   EFI_SUCCESS},
                      AttributeRow{"no attributes at all", 0xC0000000, 0x1000, {0}, EFI_SUCCESS},
                      AttributeRow{"across two descriptors", 0xCFFFF000, 0x2000, EFI_MEMORY_UC, EFI_SUCCESS},
                      AttributeRow{"not a capability", 0xC0000000, 0x1000, EFI_MEMORY_WB, EFI_UNSUPPORTED},
                      AttributeRow{"capability of only one part", 0xCFFFF000, 0x2000, EFI_MEMORY_WC, EFI_UNSUPPORTED},
                      AttributeRow{"runs into non-existent space", 0xD00FF000, 0x2000, EFI_MEMORY_UC, EFI_UNSUPPORTED},
                      AttributeRow{"entirely non-existent", 0x1000, 0x1000, {0}, EFI_UNSUPPORTED},
                      AttributeRow{"zero length", 0xC0000000, 0, EFI_MEMORY_UC, EFI_INVALID_PARAMETER},
                      AttributeRow{"past the top", kTop - 0x1000, 0x2000, {0}, EFI_UNSUPPORTED}));

TEST_F(AttributesTest, MiddleOfARangeSplitsItInThreeAndRestoringMerges) {
  ASSERT_EQ(map.SetMemorySpaceAttributes(0xC1000000, 0x1000000, EFI_MEMORY_WC), EFI_SUCCESS);
  const auto v = View(map);
  // Four descriptors from SetUp, plus two because the large range is now in three pieces.
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[1], (Range{0xC0000000, 0x1000000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCaps, EFI_MEMORY_UC}));
  EXPECT_EQ(v[2], (Range{0xC1000000, 0x1000000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCaps, EFI_MEMORY_WC}));
  EXPECT_EQ(v[3], (Range{0xC2000000, 0xE000000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCaps, EFI_MEMORY_UC}));
  ExpectWellFormed(map);

  // Gives the middle the attributes of its neighbours again, which must join it on both sides and
  // bring the count back to four.
  ASSERT_EQ(map.SetMemorySpaceAttributes(0xC1000000, 0x1000000, EFI_MEMORY_UC), EFI_SUCCESS);
  EXPECT_EQ(View(map)[1], (Range{0xC0000000, 0x10000000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCaps, EFI_MEMORY_UC}));
  EXPECT_EQ(View(map).size(), 4u);
  ExpectWellFormed(map);
}

TEST_F(AttributesTest, ReadModifyWriteAddsTheRuntimeAttribute) {
  // The way a driver marks a window for runtime use: descriptor first, then its attributes plus one.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  ASSERT_EQ(map.GetMemorySpaceDescriptor(0xC0000000, &d), EFI_SUCCESS);
  // Setting replaces the attributes instead of adding to them, so UC has to be passed again or it
  // would be lost.
  ASSERT_EQ(map.SetMemorySpaceAttributes(0xC0000000, 0x10000000, d.Attributes | EFI_MEMORY_RUNTIME), EFI_SUCCESS);
  // Looks in the middle of the window: the base and length below show that a change over the full
  // range left it in one piece.
  ASSERT_EQ(map.GetMemorySpaceDescriptor(0xC8000000, &d), EFI_SUCCESS);
  EXPECT_EQ(d.Attributes, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  EXPECT_EQ(d.BaseAddress, 0xC0000000u);
  EXPECT_EQ(d.Length, 0x10000000u);
}

TEST_F(AttributesTest, ChangesRecordAgentAndArguments) {
  std::string agent = "BoardPlatformDxe";
  // Captures by reference, so assigning to agent changes the name given for later calls. The
  // string is local while the map belongs to the fixture, so the map must not ask for the name
  // after this body ends.
  map.SetAgentSource([&] { return agent; });
  map.SetMemorySpaceAttributes(0xC0000000, 0x1000, EFI_MEMORY_WC);
  agent = "platform";
  // WB is not among the capabilities here, so this call is refused and must still be recorded.
  map.SetMemorySpaceAttributes(0xC0000000, 0x1000, EFI_MEMORY_WB);
  ASSERT_EQ(map.Changes().size(), 2u);
  const AttributeChange& c = map.Changes()[0];
  // The variable already holds "platform" by now, so the record must have kept the name from the
  // time of its call.
  EXPECT_EQ(c.agent, "BoardPlatformDxe");
  EXPECT_EQ(c.base, 0xC0000000u);
  EXPECT_EQ(c.length, 0x1000u);
  EXPECT_EQ(c.attributes, EFI_MEMORY_WC);
  EXPECT_EQ(c.status, EFI_SUCCESS);
  EXPECT_EQ(map.Changes()[1].agent, "platform");
  EXPECT_EQ(map.Changes()[1].status, EFI_UNSUPPORTED);
}

// ---- Capabilities -------------------------------------------------------------------------------

struct CapabilityRow {
  const char* what;
  UINT64 base, length;
  EFI_MEMORY_ATTRIBUTES capabilities;
  EFI_STATUS status;
};

class SetCapabilitiesTest : public AttributesTest, public ::testing::WithParamInterface<CapabilityRow> {};

TEST_P(SetCapabilitiesTest, KeepsAttributesWithinCapabilities) {
  const CapabilityRow row = GetParam();
  const auto before = View(map);
  EXPECT_EQ(map.SetMemorySpaceCapabilities(row.base, row.length, row.capabilities), row.status) << row.what;
  if (row.status != EFI_SUCCESS) {
    EXPECT_EQ(View(map), before) << row.what;
  } else {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    ASSERT_EQ(map.GetMemorySpaceDescriptor(row.base, &d), EFI_SUCCESS);
    EXPECT_EQ(d.Capabilities, row.capabilities) << row.what;
  }
  ExpectWellFormed(map);
  // SetUp emptied the log, so an entry here could only come from the capabilities call.
  EXPECT_TRUE(map.Changes().empty()) << "capabilities are not attribute changes";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SetCapabilitiesTest,
    ::testing::Values(CapabilityRow{"widen", 0xC0000000, 0x10000000, kMmioCaps | EFI_MEMORY_WT, EFI_SUCCESS},
                      CapabilityRow{"narrow to the attributes in force", 0xC0000000, 0x1000, EFI_MEMORY_UC,
                                    EFI_SUCCESS},
                      CapabilityRow{"drop an attribute in force", 0xC0000000, 0x1000, EFI_MEMORY_WC, EFI_UNSUPPORTED},
                      CapabilityRow{"non-existent", 0x0, 0x1000, kMmioCaps, EFI_UNSUPPORTED},
                      CapabilityRow{"zero length", 0xC0000000, 0, kMmioCaps, EFI_INVALID_PARAMETER}));

TEST_F(AttributesTest, CapabilitiesSplitAndMergeToo) {
  // The second MMIO range gets the capabilities of the first: they become one descriptor once
  // their attributes agree as well.
  ASSERT_EQ(map.SetMemorySpaceCapabilities(0xD0000000, 0x100000, kMmioCaps), EFI_SUCCESS);
  // Still four: the capabilities now agree, but the first range has UC set and the second has no
  // attributes.
  EXPECT_EQ(View(map).size(), 4u);
  ASSERT_EQ(map.SetMemorySpaceAttributes(0xD0000000, 0x100000, EFI_MEMORY_UC), EFI_SUCCESS);
  // 0x10000000 + 0x100000 = 0x10100000, one descriptor over both ranges.
  EXPECT_EQ(View(map)[1], (Range{0xC0000000, 0x10100000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCaps, EFI_MEMORY_UC}));
  ExpectWellFormed(map);
}

}  // namespace
}  // namespace emu
