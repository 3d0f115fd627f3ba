// The boot processor's EFI_CPU_ARCH_PROTOCOL, as far as drivers of this board use it:
// SetMemoryAttributes records every call and applies the cacheability it asks for to the GCD
// memory-space map (the cache-type bits of each descriptor in the range are replaced, the other
// attribute bits kept); a range the map cannot take (not all present, a type the range is not
// capable of, a length of zero or a range that wraps) is refused as the map refuses it. The other
// members answer plainly (interrupts on/off, no timers, no handlers).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/uefi/cpu_arch.h"

namespace emu {

class Core;

struct MemoryAttributeCall {
  std::string agent;
  uint64_t base = 0, length = 0, attributes = 0;
  EFI_STATUS status = EFI_SUCCESS;
  bool applied = false;  // the map was changed
};

class CpuArch {
 public:
  CpuArch();
  CpuArch(const CpuArch&) = delete;
  CpuArch& operator=(const CpuArch&) = delete;

  // A new boot: no calls, no queued answers; installed on a new handle.
  void Install(Core& core);
  EFI_CPU_ARCH_PROTOCOL* Protocol() { return &interface_.protocol; }
  const std::vector<MemoryAttributeCall>& Calls() const { return calls_; }
  // Knob: the next SetMemoryAttributes calls return these statuses, one each, and change nothing
  // (a warning status too).
  void AnswerNext(std::vector<EFI_STATUS> statuses) { answers_.assign(statuses.begin(), statuses.end()); }

 private:
  struct Interface {
    EFI_CPU_ARCH_PROTOCOL protocol;  // first: the drivers' pointer is the interface's
    CpuArch* owner;
  };
  static EFI_STATUS EFIAPI SetMemoryAttributes(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                               EFI_MEMORY_ATTRIBUTES attributes);
  EFI_STATUS Apply(uint64_t base, uint64_t length, EFI_MEMORY_ATTRIBUTES attributes);

  Interface interface_;
  Core* core_ = nullptr;
  std::vector<MemoryAttributeCall> calls_;
  std::deque<EFI_STATUS> answers_;
};

}  // namespace emu
