// The boot processor's EFI_CPU_ARCH_PROTOCOL, as far as drivers of this board use it.
//
// SetMemoryAttributes records every call and does what a board's processor driver does with a
// cacheability attribute (UC, WC, WT, WP, WB: exactly one): it reads the MTRRs of the boot
// processor, gives the range that memory type with its own small layout (cpu_mtrr_layout.h),
// writes the variable and fixed MTRRs that change into every processor of the machine (each on
// its own processor, caches off and flushed, MTRRs off while they are written, as the processor
// manual's procedure for MP systems has it; every processor then holds the boot processor's
// ranges), and replaces the cache-type bits of the GCD descriptors in the range (the other
// attribute bits kept). Statuses, as PI 1.8 (volume 2, EFI_CPU_ARCH_PROTOCOL.
// SetMemoryAttributes()) lists them:
// - EFI_INVALID_PARAMETER: a length of zero, a range that wraps, no cacheability attribute, a
//   combination of them (one memory type per range), or a bit that is no cacheability attribute;
// - EFI_UNSUPPORTED: "the processor does not support one or more bytes of the range" or "the bit
//   mask of attributes is not supported for the range": not all of it present in the GCD map, a
//   type the range is not capable of, UCE (no MTRR holds it), a range the MTRRs cannot express at
//   all (not 4 KiB aligned, beyond the physical address width, part of a fixed unit below 1 MiB,
//   WC on a processor without it, no MTRRs);
// - EFI_OUT_OF_RESOURCES: "not enough system resources": the range needs more variable MTRRs than
//   the processor has.
// A refusal changes neither the MTRRs nor the map. Without a machine (Install with none) only
// the map is changed. The other members answer plainly (interrupts on/off, no timers, no handlers).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/services/cpu_mtrr_layout.h"
#include "support/uefi/cpu_arch.h"

namespace emu {

class Core;
class Machine;

// One MTRR the protocol wrote: its MSR and the value every processor now holds.
struct CpuArchMtrrWrite {
  uint32_t msr = 0;
  uint64_t value = 0;
  bool operator==(const CpuArchMtrrWrite&) const = default;
};

struct MemoryAttributeCall {
  std::string agent;
  uint64_t base = 0, length = 0, attributes = 0;
  EFI_STATUS status = EFI_SUCCESS;
  bool applied = false;  // the map was changed
  // The MTRRs: those written (in the order written on each processor), the processors written,
  // whether the map was laid out again from scratch, and why the layout refused.
  std::vector<CpuArchMtrrWrite> mtrrWrites;
  std::vector<size_t> processors;
  bool relaidOut = false;
  std::string refusal;
};

class CpuArch {
 public:
  CpuArch();
  CpuArch(const CpuArch&) = delete;
  CpuArch& operator=(const CpuArch&) = delete;

  // A new boot: no calls, no queued answers; installed on a new handle. `machine` (may be null):
  // the processors whose MTRRs it programs.
  void Install(Core& core, Machine* machine);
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
  EFI_STATUS Apply(MemoryAttributeCall& call);
  EFI_STATUS ProgramMtrrs(MemoryAttributeCall& call, uint8_t type);

  Interface interface_;
  Core* core_ = nullptr;
  Machine* machine_ = nullptr;
  std::vector<MemoryAttributeCall> calls_;
  std::deque<EFI_STATUS> answers_;
};

}  // namespace emu
