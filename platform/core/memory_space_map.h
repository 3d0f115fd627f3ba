// The global coherency domain (GCD) memory-space map behind the memory-space members of the DXE
// services: a sorted list of descriptors that covers the processor's physical address space from 0 to
// 2^48 without gaps. It starts as one non-existent range; boards add system memory, MMIO and reserved
// ranges with AddMemorySpace; drivers read descriptors and change attributes.
//
// Adjacent descriptors with the same type, capabilities, attributes and owner handles are always
// merged, so the map is the smallest list that describes the space. The map changes no hardware: a
// caller's cacheability request is visible in the descriptors and in Changes().
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/uefi/dxe_services.h"
#include "support/uefi/memory.h"

namespace emu {

struct AttributeChange {
  std::string agent;
  UINT64 base, length, attributes;
  EFI_STATUS status;
};

class MemorySpaceMap {  // the GCD memory-space map of the DXE services
 public:
  static constexpr UINT64 kDefaultTop = 1ull << 48;  // physical address width of the processor

  explicit MemorySpaceMap(UINT64 top = kDefaultTop);

  EFI_STATUS AddMemorySpace(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                            EFI_MEMORY_ATTRIBUTES capabilities);
  EFI_STATUS GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor);
  EFI_STATUS SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length, EFI_MEMORY_ATTRIBUTES attributes);
  EFI_STATUS SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS base, UINT64 length, EFI_MEMORY_ATTRIBUTES capabilities);
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Descriptors() const;  // sorted, covering 0 .. 2^48
  const std::vector<AttributeChange>& Changes() const;               // every SetMemorySpaceAttributes call
  void ClearChanges();
  void SetAgentSource(std::function<std::string()> currentAgent);
  UINT64 Top() const { return top_; }

 private:
  bool InRange(EFI_PHYSICAL_ADDRESS base, UINT64 length) const;
  size_t IndexOf(EFI_PHYSICAL_ADDRESS address) const;  // descriptor containing the address
  void SplitAt(EFI_PHYSICAL_ADDRESS address);          // makes address a descriptor boundary
  void Merge();
  // Indices [first, last] of the descriptors that exactly cover [base, base + length) after splitting.
  void Isolate(EFI_PHYSICAL_ADDRESS base, UINT64 length, size_t* first, size_t* last);
  bool AnyNonExistent(EFI_PHYSICAL_ADDRESS base, UINT64 length) const;

  UINT64 top_;
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> map_;
  std::vector<AttributeChange> changes_;
  std::function<std::string()> agent_;
};

}  // namespace emu
