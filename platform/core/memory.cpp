// Pool and page memory of the core, all of it below 4 GiB.
//
// The core reserves one arena of address space below 2 GiB (at 1 GiB when that is free, else
// MAP_32BIT; not committed until touched) and hands out pages from its top downwards. AllocateAddress outside the arena, and
// AllocateMaxAddress below the arena, map the range asked for on demand. Pool blocks are carved
// from 64 KiB chunks of pages of the pool's memory type (large blocks get pages of their own).
// Every allocation records its owner (the current agent) and a serial number; frees of memory
// that is not allocated, or no longer, are recorded as faults and refused.
//
// Built with AddressSanitizer, every pool block sits between poisoned redzones inside its chunk,
// freed pool and freed pages of the arena are poisoned, so a driver that reads or writes past its
// buffer, or touches memory it gave back, is stopped at the access.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/call_stack.h"
#include "platform/core/core_state.h"
#include "platform/core/published_values.h"
#include "platform/text/text_format.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EMU_POOL_POISONING 1
#endif
#endif
#if !defined(EMU_POOL_POISONING) && defined(__SANITIZE_ADDRESS__)
#define EMU_POOL_POISONING 1
#endif
#if defined(EMU_POOL_POISONING)
#include <sanitizer/asan_interface.h>
#endif

namespace emu {
namespace {

#if defined(EMU_POOL_POISONING)
constexpr UINT64 kPoolRedzone = 32;  // poisoned bytes before and after every pool block
void Poison(UINT64 address, UINT64 bytes) { ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(address), bytes); }
void Unpoison(UINT64 address, UINT64 bytes) { ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(address), bytes); }
#else
constexpr UINT64 kPoolRedzone = 0;
void Poison(UINT64, UINT64) {}
void Unpoison(UINT64, UINT64) {}
#endif

constexpr UINT64 kPage = EFI_PAGE_SIZE;
constexpr UINT64 kChunkBytes = 64 * 1024;
constexpr UINT64 kLargeBlock = 16 * 1024;
constexpr UINT64 kPoolAlign = 16;
constexpr UINT64 kLowestMappable = 0x10000;  // below this the host refuses mappings
constexpr UINT8 kFreedFill = 0xAF;           // freed pool is overwritten, so stale reads show

bool ValidMemoryType(EFI_MEMORY_TYPE type) {
  UINT32 t = type;
  if (t >= published::EfiMaxMemoryType && t < 0x70000000u) return false;
  return t != published::EfiConventionalMemory && t != published::EfiPersistentMemory &&
         t != published::EfiUnacceptedMemoryType;
}

// Maps `bytes` at exactly `address`, or fails without touching anything already mapped.
bool MapFixed(UINT64 address, UINT64 bytes) {
  void* p = mmap(reinterpret_cast<void*>(address), bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return false;
  if (reinterpret_cast<UINT64>(p) != address) {  // a host that treats the address as a hint only
    munmap(p, bytes);
    return false;
  }
  return true;
}

}  // namespace

void CoreState::ReserveArena() {
  // The same place on every run when it is free, so that the addresses of the tables a boot
  // leaves behind are the same from one run to the next; anywhere below 2 GiB otherwise.
  constexpr UINT64 kPreferredBase = 0x40000000;
  constexpr UINT64 kPreferredSize = 512ull << 20;
  void* fixed = mmap(reinterpret_cast<void*>(kPreferredBase), kPreferredSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (fixed != MAP_FAILED && reinterpret_cast<UINT64>(fixed) == kPreferredBase) {
    arenaBase = kPreferredBase;
    arenaSize = kPreferredSize;
    arenaLowest = arenaBase + arenaSize;
    arenaFree[arenaBase] = kPreferredSize / kPage;
    return;
  }
  if (fixed != MAP_FAILED) munmap(fixed, kPreferredSize);  // an old kernel took the address as a hint
  for (UINT64 size : {512ull << 20, 256ull << 20, 128ull << 20, 64ull << 20}) {
    void* p =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) continue;
    arenaBase = reinterpret_cast<UINT64>(p);
    arenaSize = size;
    arenaLowest = arenaBase + arenaSize;
    arenaFree[arenaBase] = size / kPage;
    return;
  }
  std::fprintf(stderr, "emu::Core: cannot reserve memory below 4 GiB\n");
  std::abort();
}

void CoreState::ReleaseArena() {
  // The host may hand the same addresses to the next core: no poison may outlive this one.
  for (const PoolChunk& chunk : chunks) Unpoison(chunk.base, chunk.size);
  // The arena hands out pages from its top down and poisons only what it handed out and took
  // back: below the lowest page it ever gave, the shadow is still clean. Unpoisoning the whole
  // arena instead (tens of MiB of shadow) was most of the cost of a short-lived core.
  if (arenaSize != 0) Unpoison(arenaLowest, arenaBase + arenaSize - arenaLowest);
  for (const auto& [base, block] : pages)
    if (block.mapped) munmap(reinterpret_cast<void*>(base), block.pages * kPage);
  if (arenaSize != 0) munmap(reinterpret_cast<void*>(arenaBase), arenaSize);
  arenaSize = 0;
}

bool CoreState::CountAndMaybeFail() {
  ++allocationCount;
  if (failAt == 0 || allocationCount < failAt) return false;
  if (!failOnward) failAt = 0;
  failedAllocations.push_back({allocationCount, Agent(), CallStack()});
  return true;
}

namespace {

// Takes [address, address + count pages) out of the free ranges of the arena; false when any of
// it is not free.
bool TakeFromArena(std::map<UINT64, UINT64>& free, UINT64 address, UINT64 count) {
  auto it = free.upper_bound(address);
  if (it == free.begin()) return false;
  --it;
  UINT64 base = it->first, n = it->second;
  UINT64 end = address + count * kPage;
  if (end > base + n * kPage) return false;
  free.erase(it);
  if (address > base) free[base] = (address - base) / kPage;
  if (base + n * kPage > end) free[end] = (base + n * kPage - end) / kPage;
  return true;
}

void ReturnToArena(std::map<UINT64, UINT64>& free, UINT64 address, UINT64 count) {
  auto [it, inserted] = free.emplace(address, count);
  (void)inserted;
  auto next = std::next(it);
  if (next != free.end() && it->first + it->second * kPage == next->first) {
    it->second += next->second;
    free.erase(next);
  }
  if (it != free.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second * kPage == it->first) {
      prev->second += it->second;
      free.erase(it);
    }
  }
}

// Highest free place of `count` pages that ends at or below limit + 1; 0 when there is none.
UINT64 FindTopDown(const std::map<UINT64, UINT64>& free, UINT64 count, UINT64 limit) {
  UINT64 bytes = count * kPage;
  for (auto it = free.rbegin(); it != free.rend(); ++it) {
    UINT64 base = it->first, end = base + it->second * kPage;
    UINT64 top = limit == UINT64_MAX ? end : std::min(end, (limit + 1) & ~(kPage - 1));
    if (top >= base + bytes) return top - bytes;
  }
  return 0;
}

// Maps a fresh range of `count` pages ending at or below limit + 1, outside the arena.
UINT64 MapBelow(UINT64 limit, UINT64 count) {
  UINT64 bytes = count * kPage;
  UINT64 top = (limit + 1) & ~(kPage - 1);
  if (top < bytes + kLowestMappable) return 0;
  UINT64 step = std::max<UINT64>((bytes + 0xFFFFF) & ~0xFFFFFull, 1ull << 20);
  UINT64 candidate = top - bytes;
  for (int tries = 0; tries < 4096 && candidate >= kLowestMappable; ++tries) {
    if (MapFixed(candidate, bytes)) return candidate;
    if (candidate < step) break;
    candidate -= step;
  }
  return 0;
}

}  // namespace

EFI_STATUS CoreState::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN count,
                                    EFI_PHYSICAL_ADDRESS* memory, AllocKind kind) {
  if (memory == nullptr || type >= MaxAllocateType || !ValidMemoryType(memoryType)) return EFI_INVALID_PARAMETER;
  if (count == 0) return EFI_INVALID_PARAMETER;
  if (kind == AllocKind::kService && CountAndMaybeFail()) return EFI_OUT_OF_RESOURCES;
  if (count > (1ull << 40) / kPage) return EFI_OUT_OF_RESOURCES;
  UINT64 bytes = count * kPage;
  UINT64 address = 0;
  bool mapped = false;
  switch (type) {
    case AllocateAnyPages:
      address = FindTopDown(arenaFree, count, UINT64_MAX);
      if (address == 0) return EFI_OUT_OF_RESOURCES;
      TakeFromArena(arenaFree, address, count);
      break;
    case AllocateMaxAddress: {
      UINT64 limit = *memory;
      address = FindTopDown(arenaFree, count, limit);
      if (address != 0) {
        TakeFromArena(arenaFree, address, count);
      } else {
        address = MapBelow(limit, count);
        if (address == 0) return EFI_OUT_OF_RESOURCES;
        mapped = true;
      }
      break;
    }
    case AllocateAddress: {
      address = *memory;
      if ((address & (kPage - 1)) != 0 || address + bytes < address) return EFI_NOT_FOUND;
      bool insideArena = address < arenaBase + arenaSize && address + bytes > arenaBase;
      if (insideArena) {
        if (!TakeFromArena(arenaFree, address, count)) return EFI_NOT_FOUND;
      } else {
        if (address < kLowestMappable || !MapFixed(address, bytes)) return EFI_NOT_FOUND;
        mapped = true;
      }
      break;
    }
    default: return EFI_INVALID_PARAMETER;
  }
  if (!mapped) {
    arenaLowest = std::min(arenaLowest, address);
    Unpoison(address, bytes);  // freed pages of the arena were poisoned
  }
  pages[address] = PageBlock{count, memoryType, kind, mapped, Agent(), ++serial};
  freedPages.erase(address);
  MapChanged("AllocatePages", address, count * kPage);
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN count) {
  if ((memory & (kPage - 1)) != 0) {
    Fault(RuleId::kBadFree, "FreePages", "address " + Hex(memory) + " is not page aligned");
    return EFI_INVALID_PARAMETER;
  }
  auto it = pages.upper_bound(memory);
  bool found = false;
  if (it != pages.begin()) {
    --it;
    const PageBlock& b = it->second;
    bool ownKind = b.kind == AllocKind::kService || b.kind == AllocKind::kHost;
    found = ownKind && count != 0 && memory + count * kPage <= it->first + b.pages * kPage && memory >= it->first &&
            count <= b.pages;
  }
  if (!found) {
    if (pool.count(memory) != 0) {
      Fault(RuleId::kWrongFreeCall, "FreePages", "pool buffer " + Hex(memory) + " (allocated with AllocatePool)");
      return EFI_NOT_FOUND;
    }
    bool twice = freedPages.count(memory) != 0;
    Fault(RuleId::kBadFree, "FreePages",
          (twice ? "double free of " : "not allocated: ") + std::to_string(count) + " pages at " + Hex(memory));
    return EFI_NOT_FOUND;
  }
  UINT64 base = it->first;
  PageBlock block = it->second;
  CheckForeignFree("FreePages", memory, block.owner);
  pages.erase(it);
  UINT64 end = base + block.pages * kPage, freeEnd = memory + count * kPage;
  // Freeing part of an allocation leaves the rest allocated, with the same owner.
  if (memory > base)
    pages[base] = PageBlock{(memory - base) / kPage, block.type, block.kind, block.mapped, block.owner, block.serial};
  if (end > freeEnd)
    pages[freeEnd] =
        PageBlock{(end - freeEnd) / kPage, block.type, block.kind, block.mapped, block.owner, block.serial};
  if (block.mapped) {
    munmap(reinterpret_cast<void*>(memory), count * kPage);
  } else {
    ReturnToArena(arenaFree, memory, count);
    Poison(memory, count * kPage);
  }
  freedPages.insert(memory);
  MapChanged("FreePages", memory, count * kPage);
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer, AllocKind kind) {
  if (buffer == nullptr || !ValidMemoryType(type)) return EFI_INVALID_PARAMETER;
  if (kind == AllocKind::kService && CountAndMaybeFail()) {
    *buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  if (size > (1ull << 36)) {
    *buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  // A block takes its redzones from the chunk: [redzone][size, rounded up][redzone].
  UINT64 reserve = std::max<UINT64>(kPoolAlign, (size + kPoolAlign - 1) & ~(kPoolAlign - 1)) + 2 * kPoolRedzone;
  UINT64 address = 0, chunkBase = 0;
  if (reserve > kLargeBlock) {
    EFI_PHYSICAL_ADDRESS p = 0;
    if (EFI_ERROR(AllocatePages(AllocateAnyPages, type, EfiSizeToPages(reserve), &p, AllocKind::kPoolChunk))) {
      *buffer = nullptr;
      return EFI_OUT_OF_RESOURCES;
    }
    chunks.push_back(PoolChunk{p, EfiSizeToPages(reserve) * kPage, type, true, {}});
    Poison(p, EfiSizeToPages(reserve) * kPage);
    address = chunkBase = p;
  } else {
    for (auto& chunk : chunks) {
      if (chunk.dedicated || chunk.type != type) continue;
      for (auto f = chunk.free.begin(); f != chunk.free.end(); ++f) {
        if (f->second < reserve) continue;
        address = f->first;
        UINT64 left = f->second - reserve;
        chunk.free.erase(f);
        if (left != 0) chunk.free[address + reserve] = left;
        chunkBase = chunk.base;
        break;
      }
      if (address != 0) break;
    }
    if (address == 0) {
      EFI_PHYSICAL_ADDRESS p = 0;
      if (EFI_ERROR(AllocatePages(AllocateAnyPages, type, kChunkBytes / kPage, &p, AllocKind::kPoolChunk))) {
        *buffer = nullptr;
        return EFI_OUT_OF_RESOURCES;
      }
      PoolChunk chunk{p, kChunkBytes, type, false, {}};
      chunk.free[p + reserve] = kChunkBytes - reserve;
      Poison(p, kChunkBytes);  // unused pool is out of bounds for everyone
      chunks.push_back(std::move(chunk));
      address = chunkBase = p;
    }
  }
  address += kPoolRedzone;
  Unpoison(address, size);
  pool[address] = PoolBlock{size, reserve, chunkBase, type, kind, Agent(), ++serial};
  freedPool.erase(address);
  MapChanged("AllocatePool", address, size);
  *buffer = reinterpret_cast<void*>(address);
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::FreePool(void* buffer) {
  UINT64 address = reinterpret_cast<UINT64>(buffer);
  auto it = pool.find(address);
  if (buffer != nullptr && it == pool.end()) {
    auto block = pages.find(address);
    if (block != pages.end() && (block->second.kind == AllocKind::kService || block->second.kind == AllocKind::kHost)) {
      Fault(RuleId::kWrongFreeCall, "FreePool", "pages at " + Hex(address) + " (allocated with AllocatePages)");
      return EFI_INVALID_PARAMETER;
    }
  }
  if (buffer == nullptr || it == pool.end()) {
    std::string what = buffer == nullptr               ? "null buffer"
                       : freedPool.count(address) != 0 ? "double free of " + Hex(address)
                                                       : "not allocated: " + Hex(address);
    Fault(RuleId::kBadFree, "FreePool", what);
    return EFI_INVALID_PARAMETER;
  }
  PoolBlock block = it->second;
  CheckForeignFree("FreePool", address, block.owner);
  pool.erase(it);
  std::memset(buffer, kFreedFill, block.size);
  Poison(address - kPoolRedzone, block.reserved);
  address -= kPoolRedzone;  // where the block starts in its chunk
  auto chunk = std::find_if(chunks.begin(), chunks.end(), [&](const PoolChunk& c) { return c.base == block.chunk; });
  if (chunk->dedicated) {
    UINT64 base = chunk->base, n = chunk->size / kPage;
    chunks.erase(chunk);
    pages.erase(base);
    ReturnToArena(arenaFree, base, n);
    Poison(base, n * kPage);
  } else {
    auto [f, inserted] = chunk->free.emplace(address, block.reserved);
    (void)inserted;
    auto next = std::next(f);
    if (next != chunk->free.end() && f->first + f->second == next->first) {
      f->second += next->second;
      chunk->free.erase(next);
    }
    if (f != chunk->free.begin()) {
      auto prev = std::prev(f);
      if (prev->first + prev->second == f->first) {
        prev->second += f->second;
        chunk->free.erase(f);
      }
    }
  }
  freedPool.insert(address + kPoolRedzone);
  MapChanged("FreePool", address + kPoolRedzone, block.size);
  return EFI_SUCCESS;
}

void* CoreState::InternalAllocate(EFI_MEMORY_TYPE type, size_t size) {
  void* buffer = nullptr;
  if (EFI_ERROR(AllocatePool(type, size, &buffer, AllocKind::kInternal))) {
    std::fprintf(stderr, "emu::Core: out of core memory (%zu bytes)\n", size);
    std::abort();
  }
  std::memset(buffer, 0, size);
  return buffer;
}

void CoreState::InternalFree(void* buffer) { FreePool(buffer); }

EFI_STATUS CoreState::GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descriptorSize,
                                   UINT32* descriptorVersion) {
  if (mapSize == nullptr) return EFI_INVALID_PARAMETER;
  struct Range {
    UINT64 base, pages;
    UINT32 type;
  };
  std::vector<Range> ranges;
  for (const auto& [base, block] : pages) ranges.push_back(Range{base, block.pages, block.type});
  for (const auto& [base, n] : arenaFree) ranges.push_back(Range{base, n, published::EfiConventionalMemory});
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.base < b.base; });
  std::vector<Range> merged;
  for (const Range& r : ranges) {
    if (!merged.empty() && merged.back().type == r.type && merged.back().base + merged.back().pages * kPage == r.base)
      merged.back().pages += r.pages;
    else
      merged.push_back(r);
  }
  // Descriptors are larger than the structure, as on real firmware, so that callers must step
  // by the descriptor size they are given.
  const UINTN stride = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
  UINTN needed = merged.size() * stride;
  if (descriptorSize != nullptr) *descriptorSize = stride;
  if (descriptorVersion != nullptr) *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*mapSize < needed) {
    *mapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  auto* out = reinterpret_cast<UINT8*>(map);
  for (const Range& r : merged) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = r.type;
    d.PhysicalStart = r.base;
    d.VirtualStart = 0;
    d.NumberOfPages = r.pages;
    d.Attribute = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
    if (r.type == published::EfiRuntimeServicesCode || r.type == published::EfiRuntimeServicesData)
      d.Attribute |= EFI_MEMORY_RUNTIME;
    std::memset(out, 0, stride);
    std::memcpy(out, &d, sizeof d);
    out += stride;
  }
  *mapSize = needed;
  if (key != nullptr) *key = mapKey;
  return EFI_SUCCESS;
}

std::vector<Allocation> CoreState::LiveAllocations() const {
  std::vector<Allocation> out;
  for (const auto& [base, b] : pages)
    if (b.kind == AllocKind::kService || b.kind == AllocKind::kHost)
      out.push_back(Allocation{base, b.pages * kPage, b.type, true, b.owner, b.serial});
  for (const auto& [address, b] : pool)
    if (b.kind == AllocKind::kService || b.kind == AllocKind::kHost)
      out.push_back(Allocation{address, b.size, b.type, false, b.owner, b.serial});
  std::sort(out.begin(), out.end(), [](const Allocation& a, const Allocation& b) { return a.serial < b.serial; });
  return out;
}

}  // namespace emu
