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

constexpr uint32_t kUc = 0, kWc = 1, kWt = 4, kWp = 5, kWb = 6;

constexpr uint8_t TypeBit(uint32_t type) { return type < 8 ? static_cast<uint8_t>(1u << type) : 0; }

// The lowest set bit of `address`; the largest MTRR alignment for address 0.
uint64_t Alignment(uint64_t address, uint64_t a0) { return address == 0 ? a0 : (address & (0 - address)); }

// The largest power of two not above `value`; 0 for 0.
uint64_t PowerOfTwoFloor(uint64_t value) { return value == 0 ? 0 : (1ull << HighestSetBit(value)); }

bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint64_t RangeEnd(const MemoryRange& range) { return range.Base + range.Length; }

// Views of the scratch buffer of one group.
struct Graph {
  uint32_t count;
  MtrrVertex* vertices;
  uint8_t* weights;
  uint8_t& M(uint32_t x, uint32_t y) const { return weights[x * count + y]; }
  uint8_t& O(uint32_t x, uint32_t y) const { return weights[y * count + x]; }
};

// Adds to an edge weight; a sum that would read as "no edge" stays one below it.
void AddWeight(uint8_t& weight, uint32_t add) {
  const uint32_t sum = weight + add;
  weight = static_cast<uint8_t>(sum < kMtrrNoEdge ? sum : kMtrrNoEdge - 1);
}

// The types that may share one group with range `i`: a UC range takes those of the range after it.
uint8_t CompatibleTypes(const MemoryRange* map, uint32_t count, uint32_t i) {
  while (map[i].Type == kUc) {
    if (i + 1 == count) return TypeBit(kUc);
    ++i;
  }
  switch (map[i].Type) {
    case kWc:
    case kWp:
      return static_cast<uint8_t>(TypeBit(kUc) | TypeBit(map[i].Type));
    case kWt:
    case kWb:
      return static_cast<uint8_t>(TypeBit(kUc) | TypeBit(kWt) | TypeBit(kWb));
    default:
      return 0;
  }
}

// The first vertex at or after `from`, up to `last`, with that address; `last + 1` when none is.
uint32_t FindVertex(const Graph& graph, uint32_t from, uint32_t last, uint64_t address) {
  uint32_t k = from;
  while (k <= last && graph.vertices[k].Address != address) ++k;
  return k;
}

}  // namespace

uint32_t HighestType(uint8_t types) {
  const INTN bit = HighestSetBit(types);
  return bit < 0 ? 0 : static_cast<uint32_t>(bit);
}

EFI_STATUS AppendMtrr(MemoryRange* mtrrs, uint32_t capacity, uint32_t* count, uint64_t base, uint64_t length,
                      uint32_t type) {
  if (*count >= capacity) return EFI_OUT_OF_RESOURCES;
  mtrrs[*count] = {base, length, type};
  ++*count;
  return EFI_SUCCESS;
}

uint32_t CountRangeTypes(const MemoryRange* map, uint32_t count, uint64_t base, uint64_t length, uint8_t* types) {
  const uint64_t limit = base + length;
  uint8_t bits = 0;
  for (uint32_t i = 0; i < count && base < limit; ++i) {
    if (base >= map[i].Base && base - map[i].Base < map[i].Length) {
      bits = static_cast<uint8_t>(bits | TypeBit(map[i].Type));
      base = RangeEnd(map[i]);
    }
  }
  if (types != nullptr) *types = bits;
  return static_cast<uint32_t>(__builtin_popcount(bits));
}

bool FindLeastMtrrPath(uint32_t vertexCount, MtrrVertex* vertices, const uint8_t* weights, uint32_t start,
                       uint32_t stop, bool withOptional) {
  const Graph graph{vertexCount, vertices, const_cast<uint8_t*>(weights)};
  for (uint32_t v = start; v <= stop; ++v) {
    MtrrVertex& vertex = vertices[v];
    vertex.Visited = 0;
    uint32_t weight = graph.M(start, v);
    if (withOptional && weight != kMtrrNoEdge && v != start) weight += graph.O(start, v);
    vertex.Weight = static_cast<uint8_t>(weight < kMtrrNoEdge ? weight : kMtrrNoEdge);
    // The start keeps its own link: an outer path may still run through it.
    if (v != start) vertex.Previous = static_cast<uint16_t>(start);
  }
  uint32_t minV = start;
  uint32_t minW = 0;
  while (!vertices[stop].Visited) {
    // Only forward edges exist: M(x, y) is defined for x < y (the cells below the diagonal hold
    // the optional weights, not edges back).
    for (uint32_t v = minV + 1; v <= stop; ++v) {
      MtrrVertex& vertex = vertices[v];
      if (vertex.Visited || graph.M(minV, v) == kMtrrNoEdge) continue;
      uint32_t weight = minW + graph.M(minV, v);
      if (withOptional) weight += graph.O(minV, v);
      // On a tie the later vertex becomes the previous one.
      if (weight < kMtrrNoEdge && weight <= vertex.Weight) {
        vertex.Weight = static_cast<uint8_t>(weight);
        vertex.Previous = static_cast<uint16_t>(minV);
      }
    }
    // The unvisited vertex with the smallest weight (the first one on ties) is settled next.
    uint32_t next = stop + 1;
    for (uint32_t v = start + 1; v <= stop; ++v) {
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

EFI_STATUS AddSubtractivePath(uint32_t defaultType, uint64_t a0, const MemoryRange* ranges, uint32_t count,
                              uint32_t vertexCount, MtrrVertex* vertices, uint8_t* weights, uint32_t start,
                              uint32_t stop, uint8_t types, uint32_t typeCount, MemoryRange* mtrrs, uint32_t capacity,
                              uint32_t* mtrrCount) {
  const Graph graph{vertexCount, vertices, weights};
  const uint32_t lowest = HighestType(types);
  const uint8_t precedent = static_cast<uint8_t>(types & ~TypeBit(lowest));
  const uint32_t lowestPrecedent = HighestType(precedent);
  const bool emitting = mtrrs != nullptr;

  if (!emitting) {
    graph.M(start, stop) = lowest == defaultType ? 0 : 1;
    graph.O(start, stop) = lowest == defaultType ? 1 : 0;
  }

  const uint64_t spanBase = vertices[start].Address;
  const uint64_t spanEnd = vertices[stop].Address;
  uint64_t runBase = 0, runLength = 0;
  for (uint32_t r = 0; r < count; ++r) {
    const uint64_t pieceBase = ranges[r].Base > spanBase ? ranges[r].Base : spanBase;
    const uint64_t rangeEnd = RangeEnd(ranges[r]);
    const uint64_t pieceEnd = rangeEnd < spanEnd ? rangeEnd : spanEnd;
    if (pieceEnd <= pieceBase) continue;  // outside the span
    const bool pieceIsLowest = ranges[r].Type == lowest;
    if ((TypeBit(ranges[r].Type) & precedent) != 0) {
      if (runLength == 0) runBase = pieceBase;
      runLength += pieceEnd - pieceBase;
    }
    if (runLength == 0 || !(pieceIsLowest || pieceEnd == spanEnd)) continue;

    // A run of stronger types [runBase, runBase + runLength) ends here.
    const uint32_t subStart = FindVertex(graph, start, stop, runBase);
    const uint32_t subStop = FindVertex(graph, subStart, stop, runBase + runLength);
    if (subStop > stop) {
      // The run does not end on a block boundary: the ranges and the vertices disagree.
      if (!emitting) graph.M(start, stop) = kMtrrNoEdge;
      return EFI_INVALID_PARAMETER;
    }
    if (typeCount == 2 || subStop == subStart + 1) {
      if (!emitting) {
        AddWeight(graph.M(start, stop), subStop - subStart);
      } else {
        for (uint32_t k = subStart; k < subStop; ++k) {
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
        uint32_t cur = subStop;
        while (cur != subStart) {
          const uint32_t pre = vertices[cur].Previous;
          if (pre >= cur || pre < subStart) return EFI_INVALID_PARAMETER;
          if (graph.M(pre, cur) + graph.O(pre, cur) != 0) {
            const uint32_t type = pre == cur - 1 ? vertices[pre].Type : lowestPrecedent;
            const EFI_STATUS status = AppendMtrr(mtrrs, capacity, mtrrCount, vertices[pre].Address,
                                                 vertices[cur].Address - vertices[pre].Address, type);
            if (EFI_ERROR(status)) return status;
          }
          if (pre != cur - 1) {
            const EFI_STATUS status = AddSubtractivePath(defaultType, a0, ranges, count, vertexCount, vertices,
                                                         weights, pre, cur, precedent, 2, mtrrs, capacity, mtrrCount);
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

EFI_STATUS CalculateMtrrs(uint32_t defaultType, uint64_t a0, const MemoryRange* ranges, uint32_t count, void* scratch,
                          uint32_t* scratchSize, MemoryRange* mtrrs, uint32_t capacity, uint32_t* mtrrCount) {
  if (count == 0) return EFI_SUCCESS;
  MtrrVertex* vertices = static_cast<MtrrVertex*>(scratch);
  const uint64_t available = *scratchSize;

  // Vertices: every block of every range, and the end of the group.
  uint64_t vertexCount = 0;
  auto addVertex = [&](uint64_t address, uint64_t length, uint32_t type) {
    if ((vertexCount + 1) * sizeof(MtrrVertex) <= available) {
      MtrrVertex& vertex = vertices[vertexCount];
      vertex.Address = address;
      vertex.Alignment = Alignment(address, a0);
      vertex.Length = length;
      vertex.Type = static_cast<uint8_t>(type & 0x7F);
      vertex.Visited = 0;
      vertex.Weight = 0;
      vertex.Previous = 0;
    }
    ++vertexCount;
  };
  for (uint32_t r = 0; r < count; ++r) {
    uint64_t address = ranges[r].Base;
    const uint64_t end = RangeEnd(ranges[r]);
    while (address < end) {
      const uint64_t alignment = Alignment(address, a0);
      const uint64_t fit = PowerOfTwoFloor(end - address);
      const uint64_t length = alignment < fit ? alignment : fit;
      addVertex(address, length, ranges[r].Type);
      address += length;
    }
  }
  addVertex(RangeEnd(ranges[count - 1]), 0, 0);

  const uint64_t needed = vertexCount * sizeof(MtrrVertex) + vertexCount * vertexCount;
  if (available < needed) {
    *scratchSize = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (vertexCount > kMtrrMaxGroupVertices) return EFI_OUT_OF_RESOURCES;

  const uint32_t vc = static_cast<uint32_t>(vertexCount);
  const Graph graph{vc, vertices, reinterpret_cast<uint8_t*>(vertices + vc)};
  for (uint32_t x = 0; x < vc; ++x) {
    for (uint32_t y = 0; y < vc; ++y) graph.weights[x * vc + y] = y <= x ? 0 : kMtrrNoEdge;
  }
  for (uint32_t x = 0; x + 1 < vc; ++x) {
    const bool isDefault = vertices[x].Type == defaultType;
    graph.M(x, x + 1) = isDefault ? 0 : 1;
    graph.O(x, x + 1) = isDefault ? 1 : 0;
  }

  // Subtractive edges: spans of two types first, then of three (which build on the former).
  for (uint32_t typeCount = 2; typeCount <= 3; ++typeCount) {
    for (uint32_t s = 0; s < vc; ++s) {
      for (uint32_t t = s + 2; t < vc; ++t) {
        const uint64_t length = vertices[t].Address - vertices[s].Address;
        if (length > vertices[s].Alignment) break;
        if (graph.M(s, t) != kMtrrNoEdge || !IsPowerOfTwo(length)) continue;
        uint8_t types = 0;
        if (CountRangeTypes(ranges, count, vertices[s].Address, length, &types) == typeCount) {
          // A failed weighing leaves the edge out.
          (void)AddSubtractivePath(defaultType, a0, ranges, count, vc, vertices, graph.weights, s, t, types,
                                   typeCount, nullptr, 0, nullptr);
        } else if (typeCount == 2) {
          break;
        }
      }
    }
  }

  if (!FindLeastMtrrPath(vc, vertices, graph.weights, 0, vc - 1, false)) return EFI_INVALID_PARAMETER;

  // Emit along the path, from its end back.
  EFI_STATUS status = EFI_SUCCESS;
  uint32_t stop = vc - 1;
  while (stop != 0) {
    const uint32_t start = vertices[stop].Previous;
    if (start >= stop) return EFI_INVALID_PARAMETER;
    const uint64_t base = vertices[start].Address;
    const uint64_t length = vertices[stop].Address - base;
    uint8_t types = 0;
    const uint32_t typeCount = CountRangeTypes(ranges, count, base, length, &types);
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

EFI_STATUS CalculateVariableMtrrs(uint32_t defaultType, uint64_t a0, MemoryRange* map, uint32_t count, void* scratch,
                                  uint32_t* scratchSize, MemoryRange* mtrrs, uint32_t capacity, uint32_t* mtrrCount) {
  if (scratchSize == nullptr || mtrrCount == nullptr || (count != 0 && map == nullptr) ||
      (capacity != 0 && mtrrs == nullptr) || (*scratchSize != 0 && scratch == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsPowerOfTwo(a0) || (reinterpret_cast<uintptr_t>(scratch) & 7) != 0) return EFI_INVALID_PARAMETER;
  for (uint32_t i = 0; i < count; ++i) {
    if (map[i].Length > UINT64_MAX - map[i].Base) return EFI_INVALID_PARAMETER;
    if (i > 0 && map[i].Base != RangeEnd(map[i - 1])) return EFI_INVALID_PARAMETER;
  }

  uint32_t biggestScratch = 0;
  *mtrrCount = 0;
  uint32_t i = 0;
  while (i < count) {
    // Aligned prefix: blocks that fit at the start of range i need no search.
    uint64_t base0 = map[i].Base;
    const uint64_t end0 = RangeEnd(map[i]);
    while (Alignment(base0, a0) <= end0 - base0) {
      const uint64_t block = Alignment(base0, a0);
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
    const uint8_t compatible = CompatibleTypes(map, count, i);
    uint32_t end = i;
    while (end + 1 < count && (TypeBit(map[end + 1].Type) & compatible) != 0) ++end;
    const uint64_t fit = PowerOfTwoFloor(RangeEnd(map[end]) - base0);
    const uint64_t alignment = Alignment(base0, a0);
    const uint64_t base1 = base0 + (alignment < fit ? alignment : fit);
    end = i;
    while (end + 1 < count && map[end + 1].Base < base1) ++end;
    const uint64_t fullEnd = RangeEnd(map[end]);
    const bool cut = fullEnd > base1;
    if (cut) map[end].Length = base1 - map[end].Base;

    uint32_t groupScratch = *scratchSize;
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
