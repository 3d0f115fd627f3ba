#include "platform/services/cpu_mtrr_layout.h"

#include <algorithm>
#include <optional>

namespace emu {
namespace {

using namespace cpu_mtrr;

constexpr uint64_t kPage = 0x1000;
constexpr uint8_t kUndefined = 0xFF;

struct Block {
  uint64_t base = 0, length = 0;
  uint8_t type = 0;
};

uint64_t AddressMask(unsigned bits) { return (bits >= 64 ? ~0ull : (1ull << bits) - 1) & ~(kPage - 1); }

// A valid pair as the range it types; nullopt for a clear pair. `readable` turns false for a mask
// that is not one run of ones from the top of the address width down.
std::optional<Block> Decode(const std::pair<uint64_t, uint64_t>& pair, unsigned bits, bool* readable) {
  if ((pair.second & kMaskValid) == 0) return std::nullopt;
  const uint64_t address = AddressMask(bits);
  const uint64_t mask = pair.second & address;
  const uint64_t length = (~mask & address) + kPage;
  if ((length & (length - 1)) != 0 || mask != (address & ~(length - 1))) {
    *readable = false;
    return std::nullopt;
  }
  return Block{pair.first & address & ~(length - 1), length, static_cast<uint8_t>(pair.first & 0xFF)};
}

std::pair<uint64_t, uint64_t> Encode(const Block& b, unsigned bits) {
  const uint64_t address = AddressMask(bits);
  return {(b.base & address) | b.type, (address & ~(b.length - 1)) | kMaskValid};
}

// The type several variable MTRRs covering one address give it.
uint8_t Combine(const std::vector<uint8_t>& types, uint8_t defaultType) {
  if (types.empty()) return defaultType;
  uint8_t type = types.front();
  for (uint8_t t : types) {
    if (t == type) continue;
    if (t == kUc || type == kUc)
      type = kUc;
    else if ((t == kWt && type == kWb) || (t == kWb && type == kWt))
      type = kWt;
    else
      return kUndefined;
  }
  return type;
}

bool Overlaps(const Block& b, uint64_t from, uint64_t to) { return b.base < to && from < b.base + b.length; }

// The map [0, top) the blocks give, run by run (adjacent runs of one type merged).
std::vector<Block> MapOf(const std::vector<Block>& blocks, uint8_t defaultType, uint64_t top) {
  std::vector<uint64_t> edges = {0, top};
  for (const Block& b : blocks) {
    edges.push_back(std::min(b.base, top));
    edges.push_back(std::min(b.base + b.length, top));
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<Block> map;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    std::vector<uint8_t> types;
    for (const Block& b : blocks)
      if (Overlaps(b, edges[i], edges[i + 1])) types.push_back(b.type);
    const uint8_t type = Combine(types, defaultType);
    if (!map.empty() && map.back().type == type && map.back().base + map.back().length == edges[i])
      map.back().length += edges[i + 1] - edges[i];
    else
      map.push_back({edges[i], edges[i + 1] - edges[i], type});
  }
  return map;
}

// [from, to) as naturally aligned power-of-two blocks, largest first from the bottom.
void Decompose(uint64_t from, uint64_t to, uint8_t type, std::vector<Block>* out) {
  while (from < to) {
    uint64_t size = from == 0 ? 1ull << 63 : from & (~from + 1);
    while (size > to - from) size >>= 1;
    out->push_back({from, size, type});
    from += size;
  }
}

bool AllOfType(const std::vector<Block>& map, uint64_t from, uint64_t to, uint8_t type) {
  for (const Block& r : map)
    if (Overlaps(r, from, to) && r.type != type) return false;
  return true;
}

// The fixed MTRRs' units: the first address of each MSR and the size of its eight units.
struct FixedLayout {
  uint64_t base, unit;
};
constexpr std::array<FixedLayout, 11> kFixedLayout = {{{0x00000, 0x10000},
                                                       {0x80000, 0x4000},
                                                       {0xA0000, 0x4000},
                                                       {0xC0000, 0x1000},
                                                       {0xC8000, 0x1000},
                                                       {0xD0000, 0x1000},
                                                       {0xD8000, 0x1000},
                                                       {0xE0000, 0x1000},
                                                       {0xE8000, 0x1000},
                                                       {0xF0000, 0x1000},
                                                       {0xF8000, 0x1000}}};

CpuMtrrPlan Refuse(const CpuMtrrs& current, EFI_STATUS status, std::string reason) {
  CpuMtrrPlan plan;
  plan.status = status;
  plan.reason = std::move(reason);
  plan.next = current;
  return plan;
}

}  // namespace

CpuMtrrPlan PlanMtrrMemoryType(const CpuMtrrs& current, uint64_t base, uint64_t length, uint8_t type) {
  const uint32_t count =
      static_cast<uint32_t>(std::min<uint64_t>(current.capability & kCapabilityVariableCount, current.variable.size()));
  if (count == 0 && (current.capability & kCapabilityFixed) == 0)
    return Refuse(current, EFI_UNSUPPORTED, "the processor has no MTRRs");
  if (type == kWc && (current.capability & kCapabilityWriteCombining) == 0)
    return Refuse(current, EFI_UNSUPPORTED, "the processor has no write-combining memory type");
  if (type != kUc && type != kWc && type != kWt && type != kWp && type != kWb)
    return Refuse(current, EFI_UNSUPPORTED, "no MTRR memory type");
  if (length == 0 || base % kPage != 0 || length % kPage != 0)
    return Refuse(current, EFI_UNSUPPORTED, "the range is not 4 KiB aligned");
  const unsigned bits = current.physicalAddressBits;
  const uint64_t top = bits >= 64 ? ~0ull : 1ull << bits;
  const uint64_t end = base + length;
  if (end < base || end > top)
    return Refuse(current, EFI_UNSUPPORTED, "the range ends beyond the physical address width");

  CpuMtrrPlan plan;
  plan.next = current;
  const uint8_t defaultType = static_cast<uint8_t>(current.defaultType & 0xFF);

  // Below 1 MiB with the fixed MTRRs on, the fixed units type the range; whole units only.
  const bool fixedOn = (current.capability & kCapabilityFixed) != 0 && (current.defaultType & kDefaultFixedEnable) != 0;
  if (fixedOn && base < kFixedRangeEnd) {
    for (size_t i = 0; i < kFixedLayout.size(); ++i) {
      uint64_t value = current.fixed[i];
      for (unsigned unit = 0; unit < 8; ++unit) {
        const uint64_t from = kFixedLayout[i].base + unit * kFixedLayout[i].unit, to = from + kFixedLayout[i].unit;
        if (to <= base || from >= end) continue;
        if (from < base || to > end)
          return Refuse(current, EFI_UNSUPPORTED, "below 1 MiB the range splits a fixed MTRR unit");
        value = (value & ~(0xFFull << (8 * unit))) | (uint64_t{type} << (8 * unit));
      }
      if (value != current.fixed[i]) {
        plan.next.fixed[i] = value;
        plan.fixedWritten.push_back(static_cast<uint32_t>(i));
      }
    }
    if (end <= kFixedRangeEnd) return plan;
  }

  // The variable MTRRs as found.
  bool readable = true;
  std::vector<std::optional<Block>> slots(count);
  std::vector<Block> found;
  for (uint32_t i = 0; i < count; ++i) {
    slots[i] = Decode(current.variable[i], bits, &readable);
    if (slots[i]) found.push_back(*slots[i]);
  }
  if (!readable) return Refuse(current, EFI_UNSUPPORTED, "a variable MTRR's mask is not contiguous");
  const std::vector<Block> map = MapOf(found, defaultType, top);
  if (AllOfType(map, base, end, type)) return plan;  // already so

  // Laid over: the MTRRs inside the range freed, the others kept, the range added as blocks
  // unless what is left already gives it the type. Possible when every kept MTRR that overlaps
  // the range yields to the new type.
  std::optional<std::vector<std::optional<Block>>> over;
  {
    std::vector<std::optional<Block>> next = slots;
    std::vector<Block> kept;
    bool yields = true;
    for (auto& slot : next) {
      if (!slot) continue;
      if (slot->base >= base && slot->base + slot->length <= end) {
        slot.reset();
        continue;
      }
      kept.push_back(*slot);
      if (Overlaps(*slot, base, end) && slot->type != type && type != kUc && !(type == kWt && slot->type == kWb))
        yields = false;
    }
    std::vector<Block> blocks;
    if (!AllOfType(MapOf(kept, defaultType, top), base, end, type)) Decompose(base, end, type, &blocks);
    if (yields) {
      size_t b = 0;
      for (auto& slot : next)
        if (!slot && b < blocks.size()) slot = blocks[b++];
      if (b == blocks.size()) over = next;
    }
  }

  // Laid out again: the map with the range retyped, each run off the default type as blocks.
  std::optional<std::vector<std::optional<Block>>> again;
  bool mapDefined = true;
  for (const Block& r : map) mapDefined = mapDefined && r.type != kUndefined;
  if (mapDefined) {
    std::vector<Block> blocks;
    for (const Block& r : map) {
      const uint64_t rEnd = r.base + r.length;
      if (r.base < base && r.type != defaultType) Decompose(r.base, std::min(rEnd, base), r.type, &blocks);
      if (rEnd > end && r.type != defaultType) Decompose(std::max(r.base, end), rEnd, r.type, &blocks);
    }
    if (type != defaultType) Decompose(base, end, type, &blocks);
    if (blocks.size() <= count) {
      std::sort(blocks.begin(), blocks.end(), [](const Block& x, const Block& y) { return x.base < y.base; });
      std::vector<std::optional<Block>> next(count);
      for (size_t i = 0; i < blocks.size(); ++i) next[i] = blocks[i];
      again = next;
    }
  }

  auto used = [](const std::vector<std::optional<Block>>& s) {
    return std::count_if(s.begin(), s.end(), [](const std::optional<Block>& b) { return b.has_value(); });
  };
  const std::vector<std::optional<Block>>* chosen = nullptr;
  if (over && (!again || used(*over) <= used(*again)))
    chosen = &*over;
  else if (again)
    chosen = &*again;
  if (chosen == nullptr) {
    if (!mapDefined && !over)
      return Refuse(current, EFI_UNSUPPORTED, "overlapping variable MTRRs of an undefined type");
    return Refuse(current, EFI_OUT_OF_RESOURCES,
                  "the range needs more variable MTRRs than the " + std::to_string(count) + " the processor has");
  }
  plan.relaidOut = chosen == &*again && !(over && chosen == &*over);
  for (uint32_t i = 0; i < count; ++i) {
    const auto pair = (*chosen)[i] ? Encode(*(*chosen)[i], bits) : std::pair<uint64_t, uint64_t>{0, 0};
    if (pair != current.variable[i]) {
      plan.next.variable[i] = pair;
      plan.variableWritten.push_back(i);
    }
  }
  return plan;
}

}  // namespace emu
