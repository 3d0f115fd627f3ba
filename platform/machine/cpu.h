// One emulated processor: its CPUID answers, its model-specific registers, control registers,
// RFLAGS.IF and cache-flush count, and an ordered log of the state-changing instructions it ran
// (WRMSR, MOV to CR0/CR3/CR4, STI, CLI, WBINVD, and faults), for tests that check order.
//
// CPUID answers come from a table keyed by (leaf, subleaf); an entry may match any subleaf. A leaf
// that is not in the table answers zeros. MSRs exist only once defined; RDMSR or WRMSR of an
// undefined MSR, a WRMSR that changes a reserved bit, a WRMSR of an MTRR (variable base, fixed
// range or default type) with a reserved memory type in any of its type fields (2, 3, 7 and up;
// WC without the capability), and any WRMSR of a read-only MSR would raise #GP on real hardware:
// here the fault is recorded, a read returns 0 and a write changes nothing.
//
// A new processor looks like a DXE-phase boot processor of this platform: long mode with paging,
// caches on, interrupts enabled, MTRRs (10 variable pairs, fixed ranges, write-combining) and a
// 39-bit physical address width.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/machine/virtual_clock.h"
#include "support/processor_registers.h"

namespace emu {

struct CpuidResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool operator==(const CpuidResult& other) const = default;
};
inline constexpr uint32_t kCpuidAnySubleaf = 0xFFFFFFFF;

enum class CpuEventKind : uint8_t {
  kWriteMsr,  // index, value
  kMsrFault,  // index, value (for a write) — see MsrFaults() for the direction
  kWriteCr0,  // value
  kWriteCr3,  // value
  kWriteCr4,  // value
  kInterruptsOn,
  kInterruptsOff,
  kWbinvd,
};

struct CpuEvent {
  CpuEventKind kind = CpuEventKind::kWriteMsr;
  uint32_t index = 0;
  uint64_t value = 0;
  uint64_t timeNs = 0;
  bool operator==(const CpuEvent& other) const = default;
};

struct MsrFault {
  uint32_t index = 0;
  bool write = false;
  uint64_t value = 0;  // the value a write tried to store
  uint64_t timeNs = 0;
  bool operator==(const MsrFault& other) const = default;
};

class Cpu {
 public:
  // `clock` (may be null) stamps the event log.
  explicit Cpu(uint32_t apicId, const VirtualClock* clock = nullptr);
  // A processor of the same model as `model` (CPUID table, MSR definitions), at power-on, with
  // its own APIC id, not the boot processor, with empty logs.
  Cpu(const Cpu& model, uint32_t apicId);

  uint32_t ApicId() const { return apicId_; }
  void SetApicId(uint32_t apicId);  // also CPUID leaf 1 EBX bits 24-31
  bool IsBsp() const;               // IA32_APIC_BASE bit 8
  void SetBsp(bool bsp);

  // CPUID.
  void SetCpuid(uint32_t leaf, uint32_t subleaf, const CpuidResult& result);
  void SetCpuid(uint32_t leaf, const CpuidResult& result) { SetCpuid(leaf, kCpuidAnySubleaf, result); }
  void ClearCpuid(uint32_t leaf);  // every subleaf
  CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) const;

  // MSRs: definitions (host side).
  void DefineMsr(uint32_t index, uint64_t value, uint64_t writableMask = ~0ull);
  void DefineReadOnlyMsr(uint32_t index, uint64_t value);
  void UndefineMsr(uint32_t index);
  // The MTRR set: capability, default type, `variableCount` base/mask pairs (at most 32) and the
  // eleven fixed ranges, all clear, reserved bits from the physical address width.
  void DefineMtrrs(uint8_t variableCount, unsigned physicalAddressBits);
  bool HasMsr(uint32_t index) const { return msrs_.count(index) != 0; }
  uint64_t Msr(uint32_t index) const;           // current value; 0 when undefined
  void SetMsr(uint32_t index, uint64_t value);  // no checks; defines the MSR when undefined
  // MSRs: the instructions.
  uint64_t ReadMsr(uint32_t index);
  void WriteMsr(uint32_t index, uint64_t value);
  const std::vector<MsrFault>& MsrFaults() const { return msrFaults_; }
  void ClearMsrFaults() { msrFaults_.clear(); }

  // Control registers and flags: host side.
  uint64_t Cr0() const { return cr0_; }
  uint64_t Cr3() const { return cr3_; }
  uint64_t Cr4() const { return cr4_; }
  uint64_t Flags() const { return flags_; }
  bool InterruptsEnabled() const { return (flags_ & kFlagsInterruptEnable) != 0; }
  void SetCr0(uint64_t value) { cr0_ = value; }
  void SetCr3(uint64_t value) { cr3_ = value; }
  void SetCr4(uint64_t value) { cr4_ = value; }
  void SetFlags(uint64_t value) { flags_ = value | 0x2; }  // bit 1 always reads 1
  // The instructions.
  void WriteCr0(uint64_t value);
  void WriteCr3(uint64_t value);
  void WriteCr4(uint64_t value);
  void InterruptsOn();
  void InterruptsOff();
  void WriteBackInvalidateCaches();
  uint64_t WbinvdCount() const { return wbinvdCount_; }

  const std::vector<CpuEvent>& Events() const { return events_; }
  void ClearEvents() { events_.clear(); }

  // Architectural state back to power-on: control registers, flags, MSR values. The CPUID table
  // and the MSR definitions stay; logs are kept.
  void Reset();

 private:
  struct MsrRegister {
    uint64_t value = 0;
    uint64_t resetValue = 0;
    uint64_t writableMask = ~0ull;
    bool readOnly = false;
  };
  bool MtrrTypesValid(uint32_t index, uint64_t value) const;  // true for any other MSR
  void Record(CpuEventKind kind, uint32_t index, uint64_t value);
  void Fault(uint32_t index, bool write, uint64_t value);

  const VirtualClock* clock_;
  uint32_t apicId_;
  std::map<std::pair<uint32_t, uint32_t>, CpuidResult> cpuid_;
  std::map<uint32_t, MsrRegister> msrs_;
  uint64_t cr0_ = 0, cr3_ = 0, cr4_ = 0, flags_ = 0;
  uint64_t wbinvdCount_ = 0;
  std::vector<CpuEvent> events_;
  std::vector<MsrFault> msrFaults_;
};

}  // namespace emu
