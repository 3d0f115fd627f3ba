// Layout of the HOB list built for the DXE phase, checked with a walker that knows only the generic
// HOB header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/core/hob_list_builder.h"

namespace emu {
namespace {

// Feeds a HobListBuilder, has it write its list into memory the fixture supplies, and reads the
// bytes back without the builder's help. Build in the fixture keeps the buffer and its size, and
// Walk then turns the bytes into offsets, types and lengths that the tests compare with
// hand-computed layouts. Since the buffer belongs to the fixture, a list pointer is valid until
// the next Build or the end of the test. The parameterized test runs one HOB of each listed kind
// through that same path, while the last tests cover sizes the builder refuses and an allocator
// that fails.
constexpr EFI_GUID kName = Guid("3fca54f6-e1a2-4b20-be76-926b4b48bfaa");
constexpr EFI_GUID kFvName = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFileName = {0x44, 0x55, 0x66, {8, 7, 6, 5, 4, 3, 2, 1}};

struct Hob {
  size_t offset;
  UINT16 type, length;
};

// Follows HobLength from the start until the end-of-list HOB, never past `size` bytes.
std::vector<Hob> Walk(const uint8_t* list, size_t size) {
  std::vector<Hob> hobs;
  size_t at = 0;
  // Only the header is known to fit within `size` here. A HOB whose claimed length runs past the
  // end is still recorded, and the walk then stops.
  while (at + sizeof(EFI_HOB_GENERIC_HEADER) <= size) {
    EFI_HOB_GENERIC_HEADER h;
    // Copied out rather than cast, because unpadded raw bytes can leave a later header at an
    // unaligned offset.
    std::memcpy(&h, list + at, sizeof(h));
    hobs.push_back({at, h.HobType, h.HobLength});
    // The HOB is pushed before this test, so the end HOB is part of the result. A zero length
    // would keep `at` in place and loop forever.
    if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || h.HobLength == 0) break;
    at += h.HobLength;
  }
  return hobs;
}

// Memory the way the core hands it out: 8-byte aligned, owned by the test.
class HobListTest : public ::testing::Test {
 protected:
  uint8_t* Build(const HobListBuilder& b) {
    size_ = 0;
    // The builder asks for its memory through this callback. Recording n lets the check below
    // compare the size requested with what Size() reports.
    void* list = b.Build([&](size_t n) {
      size_ = n;
      // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 69
      // bytes become 72. The reset also frees the list of an earlier Build.
      memory_.reset(static_cast<uint8_t*>(std::aligned_alloc(8, (n + 7) & ~size_t(7))));
      // A nonzero fill makes padding the builder did not write show up as 0xCC instead of passing
      // for zero.
      std::memset(memory_.get(), 0xCC, n);
      return memory_.get();
    });
    EXPECT_EQ(list, memory_.get());
    EXPECT_EQ(size_, b.Size());
    return static_cast<uint8_t*>(list);
  }
  // Memory from aligned_alloc has to go back through free; the default deleter would use delete.
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> memory_;
  size_t size_ = 0;
};

TEST_F(HobListTest, EmptyListIsHandoffThenEnd) {
  HobListBuilder b;
  uint8_t* list = Build(b);
  const auto hobs = Walk(list, size_);
  ASSERT_EQ(hobs.size(), 2u);
  EXPECT_EQ(hobs[0].type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(hobs[0].length, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EXPECT_EQ(hobs[1].type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(hobs[1].length, sizeof(EFI_HOB_GENERIC_HEADER));
  EXPECT_EQ(size_, 56u + 8u);

  EFI_HOB_HANDOFF_INFO_TABLE phit;
  std::memcpy(&phit, list, sizeof(phit));
  EXPECT_EQ(phit.Version, 9u);
  EXPECT_EQ(phit.BootMode, 0u);
  EXPECT_EQ(phit.Header.Reserved, 0u);
  const auto base = reinterpret_cast<uintptr_t>(list);
  // The list holds absolute addresses, so the expected values are derived from where this buffer
  // happens to lie. With no HOBs added the end HOB is at base + 56.
  EXPECT_EQ(phit.EfiEndOfHobList, base + hobs[1].offset) << "points at the end HOB";
  EXPECT_EQ(phit.EfiMemoryBottom, base);
  EXPECT_EQ(phit.EfiMemoryTop, base + size_);
  EXPECT_LE(phit.EfiFreeMemoryBottom, phit.EfiFreeMemoryTop);
}

// One row per kind of HOB: its type, its padded length, and the bytes it must hold after the header.
struct LayoutRow {
  const char* what;
  std::function<void(HobListBuilder&)> add;
  UINT16 type;
  // Counts the 8-byte header and the padding. Three data bytes in a GUID HOB give 8 + 16 + 3 = 27,
  // rounded up to 32, which leaves 24 bytes for `body`.
  UINT16 length;
  std::vector<uint8_t> body;  // expected bytes from offset 8 to the end of the HOB (padding included)
};

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the bytes in the host's own order, so these helpers match fields the builder stores
// natively.
std::vector<uint8_t> U64(UINT64 v) { return Bytes(&v, 8); }
std::vector<uint8_t> U32(UINT32 v) { return Bytes(&v, 4); }
std::vector<uint8_t> Guid(const EFI_GUID& g) { return Bytes(&g, 16); }
std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

class HobLayoutTest : public HobListTest, public ::testing::WithParamInterface<LayoutRow> {};

// With a single HOB added, it must start right after the 56-byte handoff table, and the end HOB
// must follow it. Comparing the whole body as a vector checks fields, padding and length together.
TEST_P(HobLayoutTest, LaysOutOneHobBetweenHandoffAndEnd) {
  const LayoutRow& row = GetParam();
  HobListBuilder b;
  row.add(b);
  uint8_t* list = Build(b);
  const auto hobs = Walk(list, size_);
  // Fatal on purpose: the lines below index hobs[1] and hobs[2].
  ASSERT_EQ(hobs.size(), 3u) << row.what;
  EXPECT_EQ(hobs[1].offset, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EXPECT_EQ(hobs[1].type, row.type) << row.what;
  EXPECT_EQ(hobs[1].length, row.length) << row.what;
  EXPECT_EQ(hobs[1].length % 8, 0) << row.what;
  EXPECT_EQ(Bytes(list + hobs[1].offset + 8, hobs[1].length - 8), row.body) << row.what;
  EXPECT_EQ(hobs[2].type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EFI_HOB_HANDOFF_INFO_TABLE phit;
  std::memcpy(&phit, list, sizeof(phit));
  EXPECT_EQ(phit.EfiEndOfHobList, reinterpret_cast<uintptr_t>(list) + hobs[2].offset) << row.what;
}

const uint8_t kThree[3] = {0xA1, 0xA2, 0xA3};
const uint8_t kEight[8] = {1, 2, 3, 4, 5, 6, 7, 8};

INSTANTIATE_TEST_SUITE_P(
    Kinds, HobLayoutTest,
    ::testing::Values(
        LayoutRow{"GUID HOB padded", [](HobListBuilder& b) { b.AddGuid(kName, kThree, 3); },
                  EFI_HOB_TYPE_GUID_EXTENSION, 32, Concat({Guid(kName), Bytes(kThree, 3), Zeros(5)})},
        LayoutRow{"GUID HOB exact", [](HobListBuilder& b) { b.AddGuid(kName, kEight, 8); }, EFI_HOB_TYPE_GUID_EXTENSION,
                  32, Concat({Guid(kName), Bytes(kEight, 8)})},
        LayoutRow{"GUID HOB without data", [](HobListBuilder& b) { b.AddGuid(kName, nullptr, 0); },
                  EFI_HOB_TYPE_GUID_EXTENSION, 24, Guid(kName)},
        LayoutRow{"FV", [](HobListBuilder& b) { b.AddFv(0xFF000000, 0x200000); }, EFI_HOB_TYPE_FV, 24,
                  Concat({U64(0xFF000000), U64(0x200000)})},
        LayoutRow{"FV2", [](HobListBuilder& b) { b.AddFv2(0x1000, 0x2000, kFvName, kFileName); }, EFI_HOB_TYPE_FV2, 56,
                  Concat({U64(0x1000), U64(0x2000), Guid(kFvName), Guid(kFileName)})},
        LayoutRow{"FV3 extracted", [](HobListBuilder& b) { b.AddFv3(0x1000, 0x2000, 0x5, true, kFvName, kFileName); },
                  EFI_HOB_TYPE_FV3, 64,
                  Concat({U64(0x1000), U64(0x2000), U32(5), {1, 0, 0, 0}, Guid(kFvName), Guid(kFileName)})},
        LayoutRow{"FV3 not extracted",
                  [](HobListBuilder& b) { b.AddFv3(0x1000, 0x2000, 0, false, kFvName, kFileName); }, EFI_HOB_TYPE_FV3,
                  64, Concat({U64(0x1000), U64(0x2000), U32(0), {0, 0, 0, 0}, Guid(kFvName), Guid(kFileName)})},
        LayoutRow{"raw body padded", [](HobListBuilder& b) { b.AddRaw(EFI_HOB_TYPE_CPU, kThree, 3); }, EFI_HOB_TYPE_CPU,
                  16, Concat({Bytes(kThree, 3), Zeros(5)})},
        LayoutRow{"raw without body",
                  [](HobListBuilder& b) { b.AddRaw(EFI_HOB_TYPE_UNUSED, nullptr, 0); },
                  EFI_HOB_TYPE_UNUSED,
                  8,
                  {}}));

TEST_F(HobListTest, HobsFollowInTheOrderAdded) {
  HobListBuilder b;
  // The lengths 56, 24, 32, 56 and 32 put the end HOB at offset 200, for a list of 208 bytes.
  b.AddFv(1, 2).AddGuid(kName, kThree, 3).AddFv2(3, 4, kFvName, kFileName).AddGuid(kFvName, kEight, 8);
  uint8_t* list = Build(b);
  const auto hobs = Walk(list, size_);
  std::vector<UINT16> types;
  for (const Hob& h : hobs) {
    types.push_back(h.type);
    EXPECT_EQ(h.offset % 8, 0u) << "every HOB starts 8-byte aligned";
  }
  EXPECT_EQ(types, (std::vector<UINT16>{EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_FV, EFI_HOB_TYPE_GUID_EXTENSION,
                                        EFI_HOB_TYPE_FV2, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_END_OF_HOB_LIST}));
  EXPECT_EQ(hobs.back().offset + 8, size_) << "the end HOB closes the list";
}

TEST_F(HobListTest, RawBytesAreCopiedVerbatim) {
  // A GUID HOB whose length claims more than its header: only 16 bytes, length field 24.
  uint8_t shortGuidHob[16] = {};
  const EFI_HOB_GENERIC_HEADER lying{EFI_HOB_TYPE_GUID_EXTENSION, 24, 0};
  std::memcpy(shortGuidHob, &lying, sizeof(lying));
  std::memcpy(shortGuidHob + 8, &kName, 8);  // half a GUID
  HobListBuilder b;
  b.AddRawBytes(shortGuidHob, sizeof(shortGuidHob)).AddFv(0xAA, 0xBB);
  uint8_t* list = Build(b);
  // The raw bytes count as the 16 that were passed, not the 24 their header claims.
  EXPECT_EQ(size_, 56u + 16u + 24u + 8u);
  EXPECT_EQ(Bytes(list + 56, 16), Bytes(shortGuidHob, 16));
  // The FV HOB directly follows the raw bytes, so its header sits where the lying length does not lead.
  EFI_HOB_GENERIC_HEADER fv;
  std::memcpy(&fv, list + 56 + 16, sizeof(fv));
  EXPECT_EQ(fv.HobType, EFI_HOB_TYPE_FV);
  const auto hobs = Walk(list, size_);
  ASSERT_GE(hobs.size(), 3u);
  // From 56 the walker jumps 24 bytes to 80, but the FV HOB began at 72, so it reads the base
  // address 0xAA as a header. That gives type 0xAA and length 0, which ends the walk.
  EXPECT_EQ(hobs[2].offset, 56u + 24u) << "a walker following the length lands inside the FV HOB";
}

TEST_F(HobListTest, RawBytesOfOddSizeAreNotPadded) {
  const uint8_t odd[5] = {9, 8, 7, 6, 5};
  HobListBuilder b;
  b.AddRawBytes(odd, sizeof(odd));
  uint8_t* list = Build(b);
  EXPECT_EQ(size_, 56u + 5u + 8u);
  EXPECT_EQ(Bytes(list + 56, 5), Bytes(odd, 5));
  EFI_HOB_GENERIC_HEADER end;
  // The end HOB sits at 56 + 5 = 61, directly behind the raw bytes and unaligned.
  std::memcpy(&end, list + 61, sizeof(end));
  EXPECT_EQ(end.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST_F(HobListTest, BootModeCanBeChanged) {
  HobListBuilder b;
  b.SetBootMode(0x11);  // BOOT_ON_S3_RESUME
  uint8_t* list = Build(b);
  EFI_HOB_HANDOFF_INFO_TABLE phit;
  std::memcpy(&phit, list, sizeof(phit));
  EXPECT_EQ(phit.BootMode, 0x11u);
}

TEST(HobListBuilderTest, OversizedHobIsRefused) {
  HobListBuilder b;
  std::vector<uint8_t> big(0x10000);
  // HobLength is 16 bits wide and 0xFFF8 is its largest multiple of 8. A GUID HOB spends 24 bytes
  // before its data, so one byte more would pad to 0x10000, which the field cannot hold. The next
  // line adds to the same builder, so a refused HOB must leave it usable.
  EXPECT_THROW(b.AddGuid(kName, big.data(), 0xFFF8 - 24 + 1), std::length_error);
  EXPECT_NO_THROW(b.AddGuid(kName, big.data(), 0xFFF8 - 24));
  // A raw HOB has only the 8-byte header in front, so its limit is 16 bytes higher.
  EXPECT_THROW(b.AddRaw(0x8000, big.data(), 0xFFF8 - 8 + 1), std::length_error);
}

TEST(HobListBuilderTest, NoMemoryGivesNull) {
  HobListBuilder b;
  b.AddFv(1, 2);
  // Build has to notice the failed allocation before it writes anything and hand the null on to
  // its caller.
  EXPECT_EQ(b.Build([](size_t) -> void* { return nullptr; }), nullptr);
}

}  // namespace
}  // namespace emu
