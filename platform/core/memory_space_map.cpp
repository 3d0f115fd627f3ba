// The GCD memory-space map (see memory_space_map.h).
#include "platform/core/memory_space_map.h"

namespace emu {
namespace {

EFI_PHYSICAL_ADDRESS EndOf(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& d) { return d.BaseAddress + d.Length; }

// Compares everything except base and length, so two neighbours for which this holds can become
// one descriptor without losing information.
bool SameProperties(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& a, const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& b) {
  return a.GcdMemoryType == b.GcdMemoryType && a.Capabilities == b.Capabilities && a.Attributes == b.Attributes &&
         a.ImageHandle == b.ImageHandle && a.DeviceHandle == b.DeviceHandle;
}

}  // namespace

// Starts with one nonexistent descriptor over [0, top). From here on the descriptors stay sorted
// by base and cover that range without gaps or overlaps, which the lookups and Merge rely on.
MemorySpaceMap::MemorySpaceMap(UINT64 top) : top_(top) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR all{};
  all.BaseAddress = 0;
  all.Length = top_;
  all.GcdMemoryType = EfiGcdMemoryTypeNonExistent;
  map_.push_back(all);
}

bool MemorySpaceMap::InRange(EFI_PHYSICAL_ADDRESS base, UINT64 length) const {
  // Written as a subtraction because base + length could wrap around. The first test keeps top_ -
  // base from wrapping in turn. A zero length passes, so callers that change the map reject it
  // themselves.
  return base < top_ && length <= top_ - base;
}

// Binary search; it needs a non-empty map whose first base is 0. An address at or above top_
// yields the last descriptor.
size_t MemorySpaceMap::IndexOf(EFI_PHYSICAL_ADDRESS address) const {
  size_t lo = 0, hi = map_.size();
  while (hi - lo > 1) {  // last descriptor whose base is at or below the address
    const size_t mid = (lo + hi) / 2;
    if (map_[mid].BaseAddress <= address)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// Makes `address` a descriptor boundary: cutting [0, 0x10000) at 0x4000 leaves lengths 0x4000 and
// 0xC000, both with the old properties. An address at top_ needs no cut, which is the case for a
// range that reaches the end of the map.
void MemorySpaceMap::SplitAt(EFI_PHYSICAL_ADDRESS address) {
  if (address >= top_) return;
  const size_t i = IndexOf(address);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR& d = map_[i];
  if (d.BaseAddress == address) return;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR upper = d;
  upper.BaseAddress = address;
  upper.Length = EndOf(d) - address;
  d.Length = address - d.BaseAddress;
  // The insertion may move the vector's storage, so `d` must not be used after it.
  map_.insert(map_.begin() + i + 1, upper);
}

// Cuts the map so that descriptors first to last cover exactly the range. With a single descriptor
// [0, 0x10000), base 0x4000 and length 0x2000 give three descriptors and first = last = 1. The
// length must not be zero. Both cuts come before the lookups, since an insertion shifts later
// indices.
void MemorySpaceMap::Isolate(EFI_PHYSICAL_ADDRESS base, UINT64 length, size_t* first, size_t* last) {
  SplitAt(base);
  SplitAt(base + length);
  *first = IndexOf(base);
  *last = IndexOf(base + length - 1);
}

// Undoes cuts that turned out not to matter. Adding up lengths is enough because neighbours in the
// map always touch.
void MemorySpaceMap::Merge() {
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> merged;
  merged.reserve(map_.size());
  for (const auto& d : map_) {
    if (!merged.empty() && SameProperties(merged.back(), d))
      merged.back().Length += d.Length;
    else
      merged.push_back(d);
  }
  map_ = std::move(merged);
}

bool MemorySpaceMap::AnyNonExistent(EFI_PHYSICAL_ADDRESS base, UINT64 length) const {
  // The first descriptor may begin below base; it still counts, as it contains base. Callers check
  // InRange first, so base + length cannot wrap.
  for (size_t i = IndexOf(base); i < map_.size() && map_[i].BaseAddress < base + length; ++i)
    if (map_[i].GcdMemoryType == EfiGcdMemoryTypeNonExistent) return true;
  return false;
}

EFI_STATUS MemorySpaceMap::AddMemorySpace(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                          EFI_MEMORY_ATTRIBUTES capabilities) {
  if (type <= EfiGcdMemoryTypeNonExistent || type >= EfiGcdMemoryTypeMaximum) return EFI_INVALID_PARAMETER;
  if (length == 0) return EFI_INVALID_PARAMETER;
  if (!InRange(base, length)) return EFI_UNSUPPORTED;
  // Space can be added only where nothing exists yet.
  for (size_t i = IndexOf(base); i < map_.size() && map_[i].BaseAddress < base + length; ++i)
    if (map_[i].GcdMemoryType != EfiGcdMemoryTypeNonExistent) return EFI_ACCESS_DENIED;
  size_t first, last;
  // Nothing is cut until every check has passed, so a refused call leaves the map as it was.
  Isolate(base, length, &first, &last);
  for (size_t i = first; i <= last; ++i) {
    map_[i].GcdMemoryType = type;
    map_[i].Capabilities = capabilities;
    // New space starts with no attributes in force, whatever its capabilities.
    map_[i].Attributes = EFI_MEMORY_ATTRIBUTES{};
    map_[i].ImageHandle = nullptr;
    map_[i].DeviceHandle = nullptr;
  }
  Merge();
  return EFI_SUCCESS;
}

// Returns the whole descriptor that contains base, so its BaseAddress may be lower than the
// address asked for, and after merging it may span more than one added range.
EFI_STATUS MemorySpaceMap::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base,
                                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
  if (descriptor == nullptr) return EFI_INVALID_PARAMETER;
  if (base >= top_) return EFI_NOT_FOUND;
  *descriptor = map_[IndexOf(base)];
  return EFI_SUCCESS;
}

EFI_STATUS MemorySpaceMap::SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                    EFI_MEMORY_ATTRIBUTES attributes) {
  EFI_STATUS status = EFI_SUCCESS;
  if (length == 0) {
    status = EFI_INVALID_PARAMETER;
  } else if (!InRange(base, length) || AnyNonExistent(base, length)) {
    status = EFI_UNSUPPORTED;
  } else {
    // Every part of the range must support every requested attribute.
    for (size_t i = IndexOf(base); i < map_.size() && map_[i].BaseAddress < base + length; ++i)
      if ((attributes & ~map_[i].Capabilities) != 0) status = EFI_UNSUPPORTED;
  }
  if (status == EFI_SUCCESS) {
    size_t first, last;
    Isolate(base, length, &first, &last);
    for (size_t i = first; i <= last; ++i) map_[i].Attributes = attributes;
    Merge();
  }
  changes_.push_back({agent_ ? agent_() : std::string("platform"), base, length, attributes, status});
  return status;
}

EFI_STATUS MemorySpaceMap::SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                      EFI_MEMORY_ATTRIBUTES capabilities) {
  if (length == 0) return EFI_INVALID_PARAMETER;
  if (!InRange(base, length) || AnyNonExistent(base, length)) return EFI_UNSUPPORTED;
  // The attributes in force must stay within the new capabilities.
  for (size_t i = IndexOf(base); i < map_.size() && map_[i].BaseAddress < base + length; ++i)
    if ((map_[i].Attributes & ~capabilities) != 0) return EFI_UNSUPPORTED;
  size_t first, last;
  Isolate(base, length, &first, &last);
  // Attributes stay as they are; only what later attribute requests may ask for changes.
  for (size_t i = first; i <= last; ++i) map_[i].Capabilities = capabilities;
  Merge();
  return EFI_SUCCESS;
}

std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> MemorySpaceMap::Descriptors() const { return map_; }
// Refers to the live record, which later attribute requests extend and ClearChanges empties;
// Descriptors, by contrast, returns a copy.
const std::vector<AttributeChange>& MemorySpaceMap::Changes() const { return changes_; }
void MemorySpaceMap::ClearChanges() { changes_.clear(); }
// The function is called at each attribute request, so an entry names the agent current at that
// moment.
void MemorySpaceMap::SetAgentSource(std::function<std::string()> currentAgent) { agent_ = std::move(currentAgent); }

}  // namespace emu
