// The variable-MTRR layout search: given the effective memory-type map of the whole physical
// address space, finds variable MTRRs (naturally aligned power-of-two blocks, combined by type
// precedence where they overlap) that reproduce it with as few registers as it can. The map is
// cut into groups that one alignment boundary covers; the block boundaries of a group are the
// vertices of a graph whose edge weights count MTRRs, and a least-weight path gives the layout.
// Everything lives in the caller's arrays and scratch buffer: no register access, no allocation.
#pragma once

#include <stddef.h>

#include "support/processor_registers.h"
#include "support/uefi/base.h"

// One range of a memory map or one MTRR: [Base, Base + Length) of memory type Type. A memory map
// is an ascending array of these without gaps or overlaps.
struct MemoryRange {
  UINT64 Base;    // first address
  UINT64 Length;  // bytes
  UINT32 Type;    // memory type (UC 0, WC 1, WT 4, WP 5, WB 6)
};
static_assert(sizeof(MemoryRange) == 24);
static_assert(offsetof(MemoryRange, Base) == 0);
static_assert(offsetof(MemoryRange, Length) == 8);
static_assert(offsetof(MemoryRange, Type) == 16);

// One block boundary of a group, with the bookkeeping of the least-weight path search.
struct MtrrVertex {
  UINT64 Address;     // start of the block
  UINT64 Alignment;   // natural alignment of Address (the largest block that may start here)
  UINT64 Length;      // length of the block starting here (0 for the closing vertex)
  UINT8 Type : 7;     // memory type of the block
  UINT8 Visited : 1;  // the path search has settled this vertex
  UINT8 Weight;       // least path weight found so far, in MTRRs
  UINT16 Previous;    // vertex before this one on that path
};
static_assert(sizeof(MtrrVertex) == 32);
static_assert(offsetof(MtrrVertex, Address) == 0);
static_assert(offsetof(MtrrVertex, Alignment) == 8);
static_assert(offsetof(MtrrVertex, Length) == 16);
static_assert(offsetof(MtrrVertex, Weight) == 25);
static_assert(offsetof(MtrrVertex, Previous) == 26);

// A weight of this value marks a missing edge.
inline constexpr UINT8 kMtrrNoEdge = 255;
// The 8-bit weights stay exact up to this many vertices in one group (a path never needs more
// MTRRs than it has edges); a larger group is refused with EFI_OUT_OF_RESOURCES.
inline constexpr UINT32 kMtrrMaxGroupVertices = 255;

// The entry point. `map` (count ranges, covering the whole address space, modified in place) is
// laid out over `defaultType`; `a0` is the largest alignment an MTRR may have (a power of two).
// The MTRRs go to `mtrrs` (at most `capacity`, `*mtrrCount` of them). `*scratchSize` is in and out:
// on EFI_BUFFER_TOO_SMALL it holds the size the largest group needs, and the MTRRs produced are
// not to be used. EFI_OUT_OF_RESOURCES: more MTRRs than `capacity` would be needed.
// EFI_INVALID_PARAMETER: a null pointer, `a0` not a power of two, a scratch buffer not 8-byte
// aligned, or a map whose ranges do not follow each other without gaps.
EFI_STATUS CalculateVariableMtrrs(UINT32 defaultType, UINT64 a0, MemoryRange* map, UINT32 count, void* scratch,
                                  UINT32* scratchSize, MemoryRange* mtrrs, UINT32 capacity, UINT32* mtrrCount);

// One group: `ranges` share one alignment boundary. Appends its MTRRs after the `*mtrrCount`
// already in `mtrrs`. EFI_BUFFER_TOO_SMALL with `*scratchSize` set to the size needed
// (vertexCount * 32 + vertexCount^2 bytes).
EFI_STATUS CalculateMtrrs(UINT32 defaultType, UINT64 a0, const MemoryRange* ranges, UINT32 count, void* scratch,
                          UINT32* scratchSize, MemoryRange* mtrrs, UINT32 capacity, UINT32* mtrrCount);

// The subtractive edge start -> stop: one block of the lowest-precedence type of `types` over the
// span with the runs of stronger types laid over it. Without `mtrrs` it weighs the edge in `weights`
// (vertexCount x vertexCount: M(x, y) = weights[x * vertexCount + y] and the optional weight
// O(x, y) = weights[y * vertexCount + x] for x < y); with `mtrrs` it appends the MTRRs.
EFI_STATUS AddSubtractivePath(UINT32 defaultType, UINT64 a0, const MemoryRange* ranges, UINT32 count,
                              UINT32 vertexCount, MtrrVertex* vertices, UINT8* weights, UINT32 start, UINT32 stop,
                              UINT8 types, UINT32 typeCount, MemoryRange* mtrrs, UINT32 capacity, UINT32* mtrrCount);

// Least-weight path from `start` to `stop` over the forward edges (M, plus O when `withOptional`);
// leaves each vertex's Weight and Previous. Returns false when `stop` could not be reached.
bool FindLeastMtrrPath(UINT32 vertexCount, MtrrVertex* vertices, const UINT8* weights, UINT32 start, UINT32 stop,
                       bool withOptional);

// The set of types (bit n for type n) of the ranges covering [base, base + length), in `*types`
// (may be null); returns how many distinct types that is.
UINT32 CountRangeTypes(const MemoryRange* map, UINT32 count, UINT64 base, UINT64 length, UINT8* types);

// The highest type number in a set of types (the weakest type of the set); 0 for the empty set.
UINT32 HighestType(UINT8 types);

// Appends {base, length, type}; EFI_OUT_OF_RESOURCES when `*count` has reached `capacity`.
EFI_STATUS AppendMtrr(MemoryRange* mtrrs, UINT32 capacity, UINT32* count, UINT64 base, UINT64 length, UINT32 type);
