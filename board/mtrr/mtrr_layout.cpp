// The variable-MTRR layout search.
//
// A group of map ranges is cut into naturally aligned power-of-two blocks; block boundaries are
// vertices. The weight matrix W (VC x VC bytes, after the vertices in the scratch buffer) holds two
// weights per forward edge x -> y (x < y): the mandatory weight M(x, y) = W[x * VC + y], the MTRRs
// the edge costs over the default type, and the optional weight O(x, y) = W[y * VC + x], the one
// more MTRR it costs when the background is not the default type (inside a subtractive block).
#include "board/mtrr/mtrr_layout.h"

#include "support/text_helpers.h"

namespace {

constexpr UINT8 TypeBit(UINT32 type) { return type < 8 ? static_cast<UINT8>(1u << type) : 0; }

// The lowest set bit of `address`; the largest MTRR alignment for address 0.
UINT64 Alignment(UINT64 address, UINT64 a0) { return address == 0 ? a0 : (address & (0 - address)); }

// The largest power of two not above `value`; 0 for 0.
UINT64 PowerOfTwoFloor(UINT64 value) { return value == 0 ? 0 : (1ull << HighestSetBit(value)); }

bool IsPowerOfTwo(UINT64 value) { return value != 0 && (value & (value - 1)) == 0; }

UINT64 RangeEnd(const MemoryRange& range) { return range.Base + range.Length; }

// Views of the scratch buffer of one group.
struct Graph {
  UINT32 count;
  MtrrVertex* vertices;
  UINT8* weights;
  UINT8& M(UINT32 x, UINT32 y) const { return weights[x * count + y]; }
  UINT8& O(UINT32 x, UINT32 y) const { return weights[y * count + x]; }
};

// Adds to an edge weight; a sum that would read as "no edge" stays one below it.
void AddWeight(UINT8& weight, UINT32 add) {
  const UINT32 sum = weight + add;
  weight = static_cast<UINT8>(sum < kMtrrNoEdge ? sum : kMtrrNoEdge - 1);
}

// The types that may share one group with range `i`: a UC range takes those of the range after it.
UINT8 CompatibleTypes(const MemoryRange* map, UINT32 count, UINT32 i) {
  while (map[i].Type == kMtrrTypeUncacheable) {
    if (i + 1 == count) return TypeBit(kMtrrTypeUncacheable);
    ++i;
  }
  switch (map[i].Type) {
    case kMtrrTypeWriteCombining:
    case kMtrrTypeWriteProtected: return static_cast<UINT8>(TypeBit(kMtrrTypeUncacheable) | TypeBit(map[i].Type));
    case kMtrrTypeWriteThrough:
    case kMtrrTypeWriteBack:
      return static_cast<UINT8>(TypeBit(kMtrrTypeUncacheable) | TypeBit(kMtrrTypeWriteThrough) |
                                TypeBit(kMtrrTypeWriteBack));
    default: return 0;
  }
}

// The first vertex at or after `from`, up to `last`, with that address; `last + 1` when none is.
UINT32 FindVertex(const Graph& graph, UINT32 from, UINT32 last, UINT64 address) {
  UINT32 k = from;
  while (k <= last && graph.vertices[k].Address != address) ++k;
  return k;
}

}  // namespace

UINT32 HighestType(UINT8 types) {
  const INTN bit = HighestSetBit(types);
  return bit < 0 ? 0 : static_cast<UINT32>(bit);
}

EFI_STATUS AppendMtrr(MemoryRange* mtrrs, UINT32 capacity, UINT32* count, UINT64 base, UINT64 length, UINT32 type) {
  if (*count >= capacity) return EFI_OUT_OF_RESOURCES;
  mtrrs[*count] = {base, length, type};
  ++*count;
  return EFI_SUCCESS;
}

UINT32 CountRangeTypes(const MemoryRange* map, UINT32 count, UINT64 base, UINT64 length, UINT8* types) {
  const UINT64 limit = base + length;
  UINT8 bits = 0;
  for (UINT32 i = 0; i < count && base < limit; ++i) {
    if (base >= map[i].Base && base - map[i].Base < map[i].Length) {
      bits = static_cast<UINT8>(bits | TypeBit(map[i].Type));
      base = RangeEnd(map[i]);
    }
  }
  if (types != nullptr) *types = bits;
  return static_cast<UINT32>(__builtin_popcount(bits));
}

bool FindLeastMtrrPath(UINT32 vertexCount, MtrrVertex* vertices, const UINT8* weights, UINT32 start, UINT32 stop,
                       bool withOptional) {
  const Graph graph{vertexCount, vertices, const_cast<UINT8*>(weights)};
  for (UINT32 v = start; v <= stop; ++v) {
    MtrrVertex& vertex = vertices[v];
    vertex.Visited = 0;
    UINT32 weight = graph.M(start, v);
    if (withOptional && weight != kMtrrNoEdge && v != start) weight += graph.O(start, v);
    vertex.Weight = static_cast<UINT8>(weight < kMtrrNoEdge ? weight : kMtrrNoEdge);
    // The start keeps its own link: an outer path may still run through it.
    if (v != start) vertex.Previous = static_cast<UINT16>(start);
  }
  UINT32 minV = start;
  UINT32 minW = 0;
  while (!vertices[stop].Visited) {
    // Only forward edges exist: M(x, y) is defined for x < y (the cells below the diagonal hold
    // the optional weights, not edges back).
    for (UINT32 v = minV + 1; v <= stop; ++v) {
      MtrrVertex& vertex = vertices[v];
      if (vertex.Visited || graph.M(minV, v) == kMtrrNoEdge) continue;
      UINT32 weight = minW + graph.M(minV, v);
      if (withOptional) weight += graph.O(minV, v);
      // On a tie the later vertex becomes the previous one.
      if (weight < kMtrrNoEdge && weight <= vertex.Weight) {
        vertex.Weight = static_cast<UINT8>(weight);
        vertex.Previous = static_cast<UINT16>(minV);
      }
    }
    // The unvisited vertex with the smallest weight (the first one on ties) is settled next.
    UINT32 next = stop + 1;
    for (UINT32 v = start + 1; v <= stop; ++v) {
      if (!vertices[v].Visited && (next > stop || vertices[v].Weight < vertices[next].Weight)) next = v;
    }
    // Guard: nothing left to settle, or only unreachable vertices.
    if (next > stop || vertices[next].Weight == kMtrrNoEdge) return false;
    minV = next;
    minW = vertices[next].Weight;
    vertices[next].Visited = 1;
  }
  return true;
}

EFI_STATUS AddSubtractivePath(UINT32 defaultType, UINT64 a0, const MemoryRange* ranges, UINT32 count,
                              UINT32 vertexCount, MtrrVertex* vertices, UINT8* weights, UINT32 start, UINT32 stop,
                              UINT8 types, UINT32 typeCount, MemoryRange* mtrrs, UINT32 capacity, UINT32* mtrrCount) {
  const Graph graph{vertexCount, vertices, weights};
  const UINT32 lowest = HighestType(types);
  const UINT8 precedent = static_cast<UINT8>(types & ~TypeBit(lowest));
  const UINT32 lowestPrecedent = HighestType(precedent);
  const bool emitting = mtrrs != nullptr;

  if (!emitting) {
    graph.M(start, stop) = lowest == defaultType ? 0 : 1;
    graph.O(start, stop) = lowest == defaultType ? 1 : 0;
  }

  const UINT64 spanBase = vertices[start].Address;
  const UINT64 spanEnd = vertices[stop].Address;
  UINT64 runBase = 0, runLength = 0;
  for (UINT32 r = 0; r < count; ++r) {
    const UINT64 pieceBase = ranges[r].Base > spanBase ? ranges[r].Base : spanBase;
    const UINT64 rangeEnd = RangeEnd(ranges[r]);
    const UINT64 pieceEnd = rangeEnd < spanEnd ? rangeEnd : spanEnd;
    if (pieceEnd <= pieceBase) continue;  // outside the span
    const bool pieceIsLowest = ranges[r].Type == lowest;
    if ((TypeBit(ranges[r].Type) & precedent) != 0) {
      if (runLength == 0) runBase = pieceBase;
      runLength += pieceEnd - pieceBase;
    }
    if (runLength == 0 || !(pieceIsLowest || pieceEnd == spanEnd)) continue;

    // A run of stronger types [runBase, runBase + runLength) ends here.
    const UINT32 subStart = FindVertex(graph, start, stop, runBase);
    const UINT32 subStop = FindVertex(graph, subStart, stop, runBase + runLength);
    if (subStop > stop) {
      // The run does not end on a block boundary: the ranges and the vertices disagree.
      if (!emitting) graph.M(start, stop) = kMtrrNoEdge;
      return EFI_INVALID_PARAMETER;
    }
    if (typeCount == 2 || subStop == subStart + 1) {
      if (!emitting) {
        AddWeight(graph.M(start, stop), subStop - subStart);
      } else {
        for (UINT32 k = subStart; k < subStop; ++k) {
          const EFI_STATUS status =
              AppendMtrr(mtrrs, capacity, mtrrCount, vertices[k].Address, vertices[k].Length, vertices[k].Type);
          if (EFI_ERROR(status)) return status;
        }
      }
    } else {
      // Three types: the run itself is laid out over the lowest type, so the optional weights count.
      if (!FindLeastMtrrPath(vertexCount, vertices, weights, subStart, subStop, true)) {
        if (!emitting) graph.M(start, stop) = kMtrrNoEdge;
        return EFI_INVALID_PARAMETER;
      }
      if (!emitting) {
        AddWeight(graph.M(start, stop), vertices[subStop].Weight);
      } else {
        UINT32 cur = subStop;
        while (cur != subStart) {
          const UINT32 pre = vertices[cur].Previous;
          if (pre >= cur || pre < subStart) return EFI_INVALID_PARAMETER;
          if (graph.M(pre, cur) + graph.O(pre, cur) != 0) {
            const UINT32 type = pre == cur - 1 ? vertices[pre].Type : lowestPrecedent;
            const EFI_STATUS status = AppendMtrr(mtrrs, capacity, mtrrCount, vertices[pre].Address,
                                                 vertices[cur].Address - vertices[pre].Address, type);
            if (EFI_ERROR(status)) return status;
          }
          if (pre != cur - 1) {
            const EFI_STATUS status = AddSubtractivePath(defaultType, a0, ranges, count, vertexCount, vertices, weights,
                                                         pre, cur, precedent, 2, mtrrs, capacity, mtrrCount);
            if (EFI_ERROR(status)) return status;
          }
          cur = pre;
        }
      }
    }
    runLength = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CalculateMtrrs(UINT32 defaultType, UINT64 a0, const MemoryRange* ranges, UINT32 count, void* scratch,
                          UINT32* scratchSize, MemoryRange* mtrrs, UINT32 capacity, UINT32* mtrrCount) {
  if (count == 0) return EFI_SUCCESS;
  MtrrVertex* vertices = static_cast<MtrrVertex*>(scratch);
  const UINT64 available = *scratchSize;

  // Vertices: every block of every range, and the end of the group.
  UINT64 vertexCount = 0;
  auto addVertex = [&](UINT64 address, UINT64 length, UINT32 type) {
    if ((vertexCount + 1) * sizeof(MtrrVertex) <= available) {
      MtrrVertex& vertex = vertices[vertexCount];
      vertex.Address = address;
      vertex.Alignment = Alignment(address, a0);
      vertex.Length = length;
      vertex.Type = static_cast<UINT8>(type & 0x7F);
      vertex.Visited = 0;
      vertex.Weight = 0;
      vertex.Previous = 0;
    }
    ++vertexCount;
  };
  for (UINT32 r = 0; r < count; ++r) {
    UINT64 address = ranges[r].Base;
    const UINT64 end = RangeEnd(ranges[r]);
    while (address < end) {
      const UINT64 alignment = Alignment(address, a0);
      const UINT64 fit = PowerOfTwoFloor(end - address);
      const UINT64 length = alignment < fit ? alignment : fit;
      addVertex(address, length, ranges[r].Type);
      address += length;
    }
  }
  addVertex(RangeEnd(ranges[count - 1]), 0, 0);

  const UINT64 needed = vertexCount * sizeof(MtrrVertex) + vertexCount * vertexCount;
  if (available < needed) {
    *scratchSize = needed > UINT32_MAX ? UINT32_MAX : static_cast<UINT32>(needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (vertexCount > kMtrrMaxGroupVertices) return EFI_OUT_OF_RESOURCES;

  const UINT32 vc = static_cast<UINT32>(vertexCount);
  const Graph graph{vc, vertices, reinterpret_cast<UINT8*>(vertices + vc)};
  for (UINT32 x = 0; x < vc; ++x) {
    for (UINT32 y = 0; y < vc; ++y) graph.weights[x * vc + y] = y <= x ? 0 : kMtrrNoEdge;
  }
  for (UINT32 x = 0; x + 1 < vc; ++x) {
    const bool isDefault = vertices[x].Type == defaultType;
    graph.M(x, x + 1) = isDefault ? 0 : 1;
    graph.O(x, x + 1) = isDefault ? 1 : 0;
  }

  // Subtractive edges: spans of two types first, then of three (which build on the former).
  for (UINT32 typeCount = 2; typeCount <= 3; ++typeCount) {
    for (UINT32 s = 0; s < vc; ++s) {
      for (UINT32 t = s + 2; t < vc; ++t) {
        const UINT64 length = vertices[t].Address - vertices[s].Address;
        if (length > vertices[s].Alignment) break;
        if (graph.M(s, t) != kMtrrNoEdge || !IsPowerOfTwo(length)) continue;
        UINT8 types = 0;
        if (CountRangeTypes(ranges, count, vertices[s].Address, length, &types) == typeCount) {
          // A failed weighing leaves the edge out.
          (void)AddSubtractivePath(defaultType, a0, ranges, count, vc, vertices, graph.weights, s, t, types, typeCount,
                                   nullptr, 0, nullptr);
        } else if (typeCount == 2) {
          break;
        }
      }
    }
  }

  if (!FindLeastMtrrPath(vc, vertices, graph.weights, 0, vc - 1, false)) return EFI_INVALID_PARAMETER;

  // Emit along the path, from its end back.
  EFI_STATUS status = EFI_SUCCESS;
  UINT32 stop = vc - 1;
  while (stop != 0) {
    const UINT32 start = vertices[stop].Previous;
    if (start >= stop) return EFI_INVALID_PARAMETER;
    const UINT64 base = vertices[start].Address;
    const UINT64 length = vertices[stop].Address - base;
    UINT8 types = 0;
    const UINT32 typeCount = CountRangeTypes(ranges, count, base, length, &types);
    // The covering block is needed only when the span's weakest type is not the default type; for
    // a subtractive span over the default type, M counts only the blocks laid over it.
    if (graph.M(start, stop) != 0 && HighestType(types) != defaultType) {
      status = AppendMtrr(mtrrs, capacity, mtrrCount, base, length, HighestType(types));
      if (EFI_ERROR(status)) break;
    }
    if (start != stop - 1) {
      status = AddSubtractivePath(defaultType, a0, ranges, count, vc, vertices, graph.weights, start, stop, types,
                                  typeCount, mtrrs, capacity, mtrrCount);
      if (EFI_ERROR(status)) break;
    }
    stop = start;
  }
  return status;
}

EFI_STATUS CalculateVariableMtrrs(UINT32 defaultType, UINT64 a0, MemoryRange* map, UINT32 count, void* scratch,
                                  UINT32* scratchSize, MemoryRange* mtrrs, UINT32 capacity, UINT32* mtrrCount) {
  if (scratchSize == nullptr || mtrrCount == nullptr || (count != 0 && map == nullptr) ||
      (capacity != 0 && mtrrs == nullptr) || (*scratchSize != 0 && scratch == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsPowerOfTwo(a0) || (reinterpret_cast<uintptr_t>(scratch) & 7) != 0) return EFI_INVALID_PARAMETER;
  for (UINT32 i = 0; i < count; ++i) {
    if (map[i].Length > UINT64_MAX - map[i].Base) return EFI_INVALID_PARAMETER;
    if (i > 0 && map[i].Base != RangeEnd(map[i - 1])) return EFI_INVALID_PARAMETER;
  }

  UINT32 biggestScratch = 0;
  *mtrrCount = 0;
  UINT32 i = 0;
  while (i < count) {
    // Aligned prefix: blocks that fit at the start of range i need no search.
    UINT64 base0 = map[i].Base;
    const UINT64 end0 = RangeEnd(map[i]);
    while (Alignment(base0, a0) <= end0 - base0) {
      const UINT64 block = Alignment(base0, a0);
      if (biggestScratch <= *scratchSize && map[i].Type != defaultType) {
        const EFI_STATUS status = AppendMtrr(mtrrs, capacity, mtrrCount, base0, block, map[i].Type);
        if (EFI_ERROR(status)) return status;
      }
      base0 += block;
    }
    map[i].Base = base0;
    map[i].Length = end0 - base0;
    if (map[i].Length == 0) {
      ++i;
      continue;
    }

    // The group: the ranges from i on whose types can share one layout, up to one alignment boundary.
    const UINT8 compatible = CompatibleTypes(map, count, i);
    UINT32 end = i;
    while (end + 1 < count && (TypeBit(map[end + 1].Type) & compatible) != 0) ++end;
    const UINT64 fit = PowerOfTwoFloor(RangeEnd(map[end]) - base0);
    const UINT64 alignment = Alignment(base0, a0);
    const UINT64 base1 = base0 + (alignment < fit ? alignment : fit);
    end = i;
    while (end + 1 < count && map[end + 1].Base < base1) ++end;
    const UINT64 fullEnd = RangeEnd(map[end]);
    const bool cut = fullEnd > base1;
    if (cut) map[end].Length = base1 - map[end].Base;

    UINT32 groupScratch = *scratchSize;
    const EFI_STATUS status =
        CalculateMtrrs(defaultType, a0, map + i, end - i + 1, scratch, &groupScratch, mtrrs, capacity, mtrrCount);
    if (status == EFI_BUFFER_TOO_SMALL) {
      if (groupScratch > biggestScratch) biggestScratch = groupScratch;
    } else if (EFI_ERROR(status)) {
      return status;
    }

    if (cut) {
      map[end].Base = base1;
      map[end].Length = fullEnd - base1;
      i = end;
    } else {
      i = end + 1;
    }
  }

  if (*scratchSize < biggestScratch) {
    *scratchSize = biggestScratch;
    return EFI_BUFFER_TOO_SMALL;
  }
  return EFI_SUCCESS;
}
