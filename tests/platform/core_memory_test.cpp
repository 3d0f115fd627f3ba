// Pool and page memory: everything below 4 GiB, MaxAddress and fixed addresses, the memory map,
// ownership (leak view), failing the k-th allocation and the faults of bad frees.
#include <algorithm>
#include <cstring>

#include "tests/platform/core_fixture.h"

namespace emu::test {
namespace {

// Exercises the pool and page services through the boot-services table and compares the results
// with two views of the same memory. MemoryMap reads the map as a caller would, in two calls, and
// Covering finds the descriptor for an address in that copy. LiveAllocations shows the same blocks
// with owner, size and serial. Tests of refused calls also look at the recorded faults, because a
// bad call is both refused and logged. The last test accesses memory out of bounds or after a free
// in child processes, and runs only with AddressSanitizer.
constexpr UINT64 k4GiB = 1ull << 32;

std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap(EFI_BOOT_SERVICES* bs, UINTN* key = nullptr) {
  UINTN size = 0, mapKey = 0, descriptorSize = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &mapKey, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> buffer(size + 4 * descriptorSize);
  size = buffer.size();
  EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &mapKey, &descriptorSize,
                             &version),
            EFI_SUCCESS);
  EXPECT_GE(descriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  for (UINTN offset = 0; offset + descriptorSize <= size; offset += descriptorSize) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, buffer.data() + offset, sizeof d);
    out.push_back(d);
  }
  if (key != nullptr) *key = mapKey;
  return out;
}

// The result points into the given vector, so it is valid only until that vector is changed or
// destroyed. A range includes its start and excludes its end: two pages from 0x1000 cover 0x1000
// to 0x2FFF.
const EFI_MEMORY_DESCRIPTOR* Covering(const std::vector<EFI_MEMORY_DESCRIPTOR>& map, UINT64 address) {
  for (const auto& d : map)
    if (address >= d.PhysicalStart && address < d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE) return &d;
  return nullptr;
}

TEST_F(CoreTest, PoolIsBelow4GiBAlignedAndUsable) {
  // The sizes include zero, which must still give a pointer that can be freed, both sides of the
  // page boundary, and 3 MiB.
  for (UINTN size : {0ul, 1ul, 24ul, 4095ul, 4096ul, 20000ul, 3ul << 20}) {
    void* p = nullptr;
    ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, size, &p), EFI_SUCCESS) << size;
    UINT64 a = reinterpret_cast<UINT64>(p);
    // The sum is the end of the block, one past its last byte, so it may equal 4 GiB.
    EXPECT_LE(a + size, k4GiB) << size;
    EXPECT_EQ(a % 8, 0u) << size;
    // Writing the whole block shows that the memory is really backed, not just an address in
    // range.
    std::memset(p, 0x5A, size);
    EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
  }
  void* p = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 8, &p), EFI_INVALID_PARAMETER);
  // 0x20 is past the standard types but below the ranges left to vendors, so it is refused like
  // conventional memory.
  EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x20), 8, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x80000001), 8, &p), EFI_SUCCESS);  // OEM range
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
}

struct PageCase {
  const char* name;
  EFI_ALLOCATE_TYPE type;
  UINTN pages;
  UINT64 limit;  // for AllocateMaxAddress; 0: just below the lowest memory the core has
};

class PageAllocation : public CoreTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageAllocation, LandsAtOrBelowTheLimit) {
  const PageCase& c = GetParam();
  UINT64 limit = c.limit;
  if (limit == 0) {
    auto map = MemoryMap(bs);
    ASSERT_FALSE(map.empty());
    // The map is sorted, so its first entry is the lowest. A start of 0x10000000 would give the
    // limit 0x0FFFFFFF.
    limit = map.front().PhysicalStart - 1;  // forces memory outside the core's arena
  }
  // In and out: it carries the limit into the call and the allocated base out of it.
  // AllocateAnyPages ignores the value passed in.
  EFI_PHYSICAL_ADDRESS address = limit;
  ASSERT_EQ(bs->AllocatePages(c.type, EfiACPIMemoryNVS, c.pages, &address), EFI_SUCCESS);
  EXPECT_EQ(address % EFI_PAGE_SIZE, 0u);
  // Compares the last byte, since the limit is inclusive. For OddLimit, the page at 0x7FFFF000
  // would end at 0x7FFFFFFF, above 0x7FFFF123, so the highest page that fits is 0x7FFFE000. For
  // AnyPages the limit is UINT64_MAX and the 4 GiB bound applies.
  EXPECT_LE(address + c.pages * EFI_PAGE_SIZE - 1, std::min(limit, k4GiB - 1));
  std::memset(reinterpret_cast<void*>(address), 0xA5, c.pages * EFI_PAGE_SIZE);
  auto map = MemoryMap(bs);
  const EFI_MEMORY_DESCRIPTOR* d = Covering(map, address);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Type, EfiACPIMemoryNVS);
  EXPECT_EQ(bs->FreePages(address, c.pages), EFI_SUCCESS);
  EXPECT_TRUE(core.LiveAllocations().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, PageAllocation,
                         ::testing::Values(PageCase{"AnyPages", AllocateAnyPages, 3, UINT64_MAX},
                                           PageCase{"Below4GiB", AllocateMaxAddress, 16, 0xFFFFFFFF},
                                           PageCase{"OddLimit", AllocateMaxAddress, 1, 0x7FFFF123},
                                           PageCase{"BelowTheArena", AllocateMaxAddress, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, AllocateAddressTakesExactlyThatRangeOrNothing) {
  EFI_PHYSICAL_ADDRESS a = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 4, &a), EFI_SUCCESS);
  // The second of the four pages, so the request falls inside a live allocation.
  EFI_PHYSICAL_ADDRESS taken = a + EFI_PAGE_SIZE;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &taken), EFI_NOT_FOUND);
  ASSERT_EQ(bs->FreePages(a, 4), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS wanted = a + EFI_PAGE_SIZE;
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiRuntimeServicesData, 2, &wanted), EFI_SUCCESS);
  EXPECT_EQ(wanted, a + EFI_PAGE_SIZE);
  // Page a itself is free here, so rounding the address down would succeed. The request must be
  // refused instead of being moved.
  EFI_PHYSICAL_ADDRESS unaligned = a + 1;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &unaligned), EFI_NOT_FOUND);
  auto map = MemoryMap(bs);
  const EFI_MEMORY_DESCRIPTOR* d = Covering(map, wanted);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Type, EfiRuntimeServicesData);
  // Runtime memory stays in use after boot services end, and this attribute tells the operating
  // system to keep it mapped.
  EXPECT_NE(d->Attribute & EFI_MEMORY_RUNTIME, 0u);
  // Freeing part of an allocation leaves the rest allocated.
  ASSERT_EQ(bs->FreePages(wanted, 1), EFI_SUCCESS);
  ASSERT_EQ(core.LiveAllocations().size(), 1u);
  // The second of the two pages remains, and the entry's address has moved up to it.
  EXPECT_EQ(core.LiveAllocations()[0].address, wanted + EFI_PAGE_SIZE);
}

TEST_F(CoreTest, MemoryMapIsSortedDisjointAndKeyChangesWithAllocations) {
  UINTN key1 = 0, key2 = 0;
  auto map = MemoryMap(bs, &key1);
  // Gaps between entries are allowed, overlaps are not.
  for (size_t i = 1; i < map.size(); ++i)
    EXPECT_GE(map[i].PhysicalStart, map[i - 1].PhysicalStart + map[i - 1].NumberOfPages * EFI_PAGE_SIZE);
  void* p = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 100, &p), EFI_SUCCESS);
  map = MemoryMap(bs, &key2);
  EXPECT_NE(key1, key2);
  const EFI_MEMORY_DESCRIPTOR* d = Covering(map, reinterpret_cast<UINT64>(p));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Type, EfiLoaderData);
  // One byte is too small for any descriptor. The other outputs are null here, and the answer must
  // still be about the size.
  UINTN tiny = 1;
  EFI_MEMORY_DESCRIPTOR one;
  EXPECT_EQ(bs->GetMemoryMap(&tiny, &one, nullptr, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(bs->GetMemoryMap(nullptr, &one, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CoreTest, LeakViewNamesOwnersInAllocationOrder) {
  void *a = nullptr, *b = nullptr, *c = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  core.RunAs("DriverA", [&] {
    bs->AllocatePool(EfiBootServicesData, 10, &a);
    bs->AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, 2, &pages);
  });
  core.RunAs("DriverB", [&] { bs->AllocatePool(EfiRuntimeServicesData, 20, &b); });
  c = core.AllocatePoolHost(EfiBootServicesData, 30);
  // The oldest allocation is freed, so the view has to close the gap and keep the order of the
  // rest: pages, b, c.
  core.RunAs("DriverA", [&] { bs->FreePool(a); });

  std::vector<Allocation> live = core.LiveAllocations();
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[0].owner, "DriverA");
  EXPECT_TRUE(live[0].pages);
  // Page allocations report whole pages in bytes, here 8192, while the pool block below keeps its
  // requested 20.
  EXPECT_EQ(live[0].size, 2 * EFI_PAGE_SIZE);
  EXPECT_EQ(live[0].type, EfiACPIReclaimMemory);
  EXPECT_EQ(live[1].owner, "DriverB");
  EXPECT_EQ(live[1].size, 20u);
  EXPECT_EQ(live[1].address, reinterpret_cast<UINT64>(b));
  EXPECT_FALSE(live[1].pages);
  EXPECT_EQ(live[2].owner, "platform");
  EXPECT_LT(live[0].serial, live[1].serial);
  EXPECT_LT(live[1].serial, live[2].serial);
  EXPECT_EQ(static_cast<UINT8*>(c)[29], 0);  // host memory comes zeroed
  // Counts a, the pages and b. The freed a still counts, so this is a total of calls and not the
  // number of live blocks.
  EXPECT_EQ(core.AllocationCount(), 3u);     // the host allocation is not a service call
}

TEST_F(CoreTest, FailAllocationFailsExactlyTheKthServiceAllocation) {
  // Counting starts at this call. The pool and page requests are 1 and 2, the host allocation is
  // skipped, the next pool request is 3 and fails, and the one after it succeeds again.
  core.FailAllocation(3);
  std::vector<EFI_STATUS> results;
  void* p = nullptr;
  EFI_PHYSICAL_ADDRESS a = 0;
  results.push_back(bs->AllocatePool(EfiBootServicesData, 8, &p));
  results.push_back(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &a));
  core.AllocatePoolHost(EfiBootServicesData, 8);  // not counted
  results.push_back(bs->AllocatePool(EfiBootServicesData, 8, &p));
  // p held the first block until now, so null shows that the failed call cleared it.
  EXPECT_EQ(p, nullptr);
  results.push_back(bs->AllocatePool(EfiBootServicesData, 8, &p));
  EXPECT_EQ(results, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS}));

  // Buffers the core allocates for a caller count as the caller's allocations.
  core.FailAllocation(1);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // The first counted allocation is the handle buffer itself, so the look-up fails although
  // handles exist.
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_OUT_OF_RESOURCES);
  core.FailAllocation(5);
  // Zero must not be taken as "fail the next one": the allocation below succeeds.
  core.FailAllocation(0);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_SUCCESS);
}

TEST_F(CoreTest, BadFreesAreRecordedAndRefused) {
  void* p = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 64, &p), EFI_SUCCESS);
  core.RunAs("DriverA", [&] {
    // The block was allocated outside RunAs, so freeing it as another agent is allowed.
    EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
    EXPECT_EQ(bs->FreePool(p), EFI_INVALID_PARAMETER);
    // A stack address was never handed out by the pool, which has to be told apart from a block
    // freed twice.
    int local = 0;
    EXPECT_EQ(bs->FreePool(&local), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  });
  EXPECT_TRUE(HasFault("FreePool", "double free"));
  EXPECT_TRUE(HasFault("FreePool", "not allocated"));
  EXPECT_TRUE(HasFault("FreePool", "null buffer"));
  EXPECT_EQ(core.Faults()[0].agent, "DriverA");

  EFI_PHYSICAL_ADDRESS a = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(a, 3), EFI_NOT_FOUND);  // more than was allocated
  // Succeeds only if the refused three-page free above left both pages allocated.
  ASSERT_EQ(bs->FreePages(a, 2), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(a, 2), EFI_NOT_FOUND);
  EXPECT_TRUE(HasFault("FreePages", "double free"));
  // Pool memory is not freed as pages.
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 64, &p), EFI_SUCCESS);
  // The mask rounds down to the page holding the block, for example 0x12345678 to 0x12345000. The
  // refusal must leave the pool block intact, as the FreePool below shows.
  EXPECT_EQ(bs->FreePages(reinterpret_cast<UINT64>(p) & ~0xFFFull, 1), EFI_NOT_FOUND);
  EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
}

TEST_F(CoreTest, MemoryServicesAboveTplNotifyAreRecorded) {
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  void* p = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_TRUE(HasFault("AllocatePool", "above TPL 16"));
  bs->FreePool(p);
}

// Under AddressSanitizer a driver's bad access to pool or pages stops at the access: one past a
// pool block, just before it, pool after it was freed, pages after they were freed. Each row is a
// child that must die with the sanitizer's report; a block in bounds is used freely.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORE_MEMORY_TEST_ASAN 1
#endif
#endif
#if defined(CORE_MEMORY_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

TEST_F(CoreTest, BadAccessesToPoolAndPagesAreCaughtUnderAddressSanitizer) {
#if !defined(CORE_MEMORY_TEST_ASAN)
  GTEST_SKIP() << "only in the sanitized build (scripts/test --sanitize)";
#else
  // In this style the child runs the test again from its start up to the death statement, so it
  // makes its own allocations.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* p = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 10, &p), EFI_SUCCESS);
  // Volatile keeps the compiler from dropping reads whose result is unused.
  auto* bytes = static_cast<volatile UINT8*>(p);
  for (int i = 0; i < 10; ++i) bytes[i] = static_cast<UINT8>(i);  // in bounds: fine
  // The block has 10 bytes, so index 10 is the first one outside, even though alignment may leave
  // padding there.
  EXPECT_DEATH(bytes[10] = 1, "AddressSanitizer: use-after-poison");
  EXPECT_DEATH((void)bytes[-1], "AddressSanitizer: use-after-poison");
  ASSERT_EQ(bs->FreePool(p), EFI_SUCCESS);
  EXPECT_DEATH((void)bytes[0], "AddressSanitizer: use-after-poison");
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
  auto* page = reinterpret_cast<volatile UINT8*>(pages);
  page[0] = 1;
  // The last byte of the second page, offset 8191, is still in bounds.
  page[2 * EFI_PAGE_SIZE - 1] = 1;
  ASSERT_EQ(bs->FreePages(pages, 2), EFI_SUCCESS);
  EXPECT_DEATH(page[EFI_PAGE_SIZE] = 1, "AddressSanitizer: use-after-poison");
  // Memory handed out again is usable again.
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
  // The pages came back at the same address, so the old pointer is valid again and the poison must
  // be gone.
  page[EFI_PAGE_SIZE] = 2;
  EXPECT_EQ(bs->FreePages(pages, 2), EFI_SUCCESS);
#endif
}

// A core releases its arena clean, so that the next core the host puts at the same addresses
// does not inherit poison: pages it gave and took back at the top of the arena, pool, and pages
// taken back at a fixed address low in the arena, far below everything else it handed out.
TEST(CoreArena, NoPoisonOutlivesTheCore) {
#if !defined(CORE_MEMORY_TEST_ASAN)
  GTEST_SKIP() << "only in the sanitized build (scripts/test --sanitize)";
#else
  std::vector<std::pair<UINT64, UINT64> > poisoned;  // address, bytes
  {
    Core core;
    EFI_BOOT_SERVICES* bs = core.BootServices();
    EFI_PHYSICAL_ADDRESS top = 0;
    ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 4, &top), EFI_SUCCESS);
    ASSERT_EQ(bs->FreePages(top, 4), EFI_SUCCESS);
    poisoned.push_back({top, 4 * EFI_PAGE_SIZE});
    void* pool = nullptr;
    ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &pool), EFI_SUCCESS);
    ASSERT_EQ(bs->FreePool(pool), EFI_SUCCESS);
    poisoned.push_back({reinterpret_cast<UINT64>(pool), 100});
    // The lowest free memory the core describes is the bottom of its arena.
    UINTN size = 0, key = 0, descriptorSize = 0;
    UINT32 version = 0;
    ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> map(size + 8 * descriptorSize);
    size = map.size();
    ASSERT_EQ(
        bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version),
        EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS low = UINT64_MAX;
    for (UINTN at = 0; at < size; at += descriptorSize) {
      const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(map.data() + at);
      if (d->Type == EfiConventionalMemory) low = std::min<EFI_PHYSICAL_ADDRESS>(low, d->PhysicalStart);
    }
    ASSERT_NE(low, UINT64_MAX);
    low += 16 * EFI_PAGE_SIZE;
    ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &low), EFI_SUCCESS);
    ASSERT_EQ(bs->FreePages(low, 2), EFI_SUCCESS);
    poisoned.push_back({low, 2 * EFI_PAGE_SIZE});
    for (const auto& [address, bytes] : poisoned)
      ASSERT_NE(__asan_region_is_poisoned(reinterpret_cast<void*>(address), bytes), nullptr) << std::hex << address;
  }
  for (const auto& [address, bytes] : poisoned)
    EXPECT_EQ(__asan_region_is_poisoned(reinterpret_cast<void*>(address), bytes), nullptr) << std::hex << address;
#endif
}

}  // namespace
}  // namespace emu::test
