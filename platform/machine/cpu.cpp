#include "platform/machine/cpu.h"

#include "platform/machine/mtrr_effective_map.h"

namespace emu {
namespace {

constexpr uint64_t kResetCr0 = kCr0Paging | kCr0WriteProtect | kCr0NumericError | kCr0ExtensionType |
                               kCr0MonitorCoprocessor | kCr0ProtectionEnable;  // 0x80010033
constexpr uint64_t kResetCr3 = 0x7FC01000;
constexpr uint64_t kResetCr4 = kCr4DebuggingExtensions | kCr4PhysicalAddressExtension | kCr4MachineCheckEnable |
                               kCr4GlobalPages | kCr4OsFxsr | kCr4OsXmmExceptions;
constexpr uint64_t kResetFlags = kFlagsInterruptEnable | kFlagsReservedOne;

constexpr unsigned kDefaultPhysicalAddressBits = 39;
constexpr uint8_t kDefaultVariableMtrrs = 10;

constexpr uint32_t Chars(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Gives the page-aligned address bits below the physical width: 39 yields 0x7FFFFFF000. Widths of
// 64 and up take a separate branch because shifting a 64-bit value that far is undefined.
constexpr uint64_t AddressBits(unsigned physicalAddressBits) {
  return ((physicalAddressBits >= 64 ? ~0ull : (1ull << physicalAddressBits) - 1)) & ~0xFFFull;
}

// A memory type the processor accepts in an MTRR: WC only where the capability register reports it.
bool ValidMemoryType(uint64_t type, bool writeCombining) {
  return IsMtrrMemoryType(type) && (type != static_cast<uint64_t>(kMtrrWc) || writeCombining);
}

bool IsFixedMtrr(uint32_t index) {
  return index == kMsrMtrrFix64k00000 || index == kMsrMtrrFix16k80000 || index == kMsrMtrrFix16kA0000 ||
         (index >= kMsrMtrrFix4kC0000 && index < kMsrMtrrFix4kC0000 + 8);
}

}  // namespace

Cpu::Cpu(uint32_t apicId, const VirtualClock* clock) : clock_(clock), apicId_(apicId) {
  // Leaf 0: highest basic leaf and the vendor string (EBX, EDX, ECX).
  SetCpuid(0, {0x16, Chars("EmuC"), Chars("ndor"), Chars("puVe")});
  // Leaf 1: family 6 signature; EDX: FPU, TSC, MSR, PAE, CX8, APIC, SEP, MTRR, PGE, CMOV, PAT,
  // CLFSH, MMX, FXSR, SSE, SSE2, HTT; ECX: SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT.
  SetCpuid(
      1, {0x000906A3, 0, (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 23),
          (1u << 0) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9) | (1u << 11) | (1u << 12) | (1u << 13) |
              (1u << 15) | (1u << 16) | (1u << 19) | (1u << 23) | (1u << 24) | (1u << 25) | (1u << 26) | (1u << 28)});
  SetCpuid(0x80000000, {0x80000008, 0, 0, 0});
  SetCpuid(0x80000008, {(48u << 8) | kDefaultPhysicalAddressBits, 0, 0, 0});
  SetApicId(apicId);

  DefineMsr(kMsrApicBase, 0xFEE00000 | kApicBaseGlobalEnable, AddressBits(kDefaultPhysicalAddressBits) | (3ull << 10));
  SetBsp(apicId == 0);
  DefineMsr(kMsrPat, 0x0007040600070406);
  DefineMtrrs(kDefaultVariableMtrrs, kDefaultPhysicalAddressBits);
  Reset();
}

// Copies the model's tables but not its logs or flush count. The MSR values copied are the model's
// current ones; Reset then replaces them with the reset values.
Cpu::Cpu(const Cpu& model, uint32_t apicId)
    : clock_(model.clock_), apicId_(apicId), cpuid_(model.cpuid_), msrs_(model.msrs_) {
  SetApicId(apicId);
  SetBsp(false);
  Reset();
}

// Replaces the whole of leaf 1 EBX and keeps the other three registers. Id 2 gives 0x02010800;
// only the low eight bits of an id fit in the field.
void Cpu::SetApicId(uint32_t apicId) {
  apicId_ = apicId;
  CpuidResult leaf1 = Cpuid(1, 0);
  // APIC id, one logical processor per package, 64-byte cache line (CLFLUSH size 8 x 8).
  leaf1.ebx = (apicId << 24) | (1u << 16) | (8u << 8);
  SetCpuid(1, leaf1);
}

bool Cpu::IsBsp() const { return (Msr(kMsrApicBase) & kApicBaseBsp) != 0; }

void Cpu::SetBsp(bool bsp) {
  auto it = msrs_.find(kMsrApicBase);
  if (it == msrs_.end()) return;
  const uint64_t bit = kApicBaseBsp;
  // Value and reset value change together, otherwise the next Reset would undo the role.
  it->second.value = bsp ? (it->second.value | bit) : (it->second.value & ~bit);
  it->second.resetValue = bsp ? (it->second.resetValue | bit) : (it->second.resetValue & ~bit);
}

void Cpu::SetCpuid(uint32_t leaf, uint32_t subleaf, const CpuidResult& result) { cpuid_[{leaf, subleaf}] = result; }

void Cpu::ClearCpuid(uint32_t leaf) {
  // The map sorts by leaf and then subleaf, so the walk starts at the leaf's lowest entry and ends
  // with its any-subleaf entry, whose key is the highest possible. erase returns the next
  // iterator, which keeps the loop valid.
  for (auto it = cpuid_.lower_bound({leaf, 0}); it != cpuid_.end() && it->first.first == leaf;) it = cpuid_.erase(it);
}

CpuidResult Cpu::Cpuid(uint32_t leaf, uint32_t subleaf) const {
  // An exact subleaf entry wins over the any-subleaf one, so a test can override a single subleaf.
  if (auto it = cpuid_.find({leaf, subleaf}); it != cpuid_.end()) return it->second;
  if (auto it = cpuid_.find({leaf, kCpuidAnySubleaf}); it != cpuid_.end()) return it->second;
  return {};
}

// The value given also becomes the reset value. Defining an existing MSR again replaces its value,
// mask and read-only flag.
void Cpu::DefineMsr(uint32_t index, uint64_t value, uint64_t writableMask) {
  msrs_[index] = {value, value, writableMask, false};
}

// The zero mask alone would still accept a write of the value already held; the flag makes that
// fault as well.
void Cpu::DefineReadOnlyMsr(uint32_t index, uint64_t value) { msrs_[index] = {value, value, 0, true}; }

void Cpu::UndefineMsr(uint32_t index) { msrs_.erase(index); }

void Cpu::DefineMtrrs(uint8_t variableCount, unsigned physicalAddressBits) {
  // The variable pairs live at 0x200-0x23F at most; the fixed ranges and PAT follow.
  constexpr uint32_t kMaxVariablePairs = kMtrrVariableMax;
  if (variableCount > kMaxVariablePairs) variableCount = kMaxVariablePairs;
  const uint64_t address = AddressBits(physicalAddressBits);
  DefineReadOnlyMsr(kMsrMtrrCapability, variableCount | kMtrrCapabilityFixedSupported | kMtrrCapabilityWriteCombining);
  DefineMsr(kMsrMtrrDefaultType, 0, kMtrrDefaultTypeField | kMtrrDefaultFixedEnable | kMtrrDefaultEnable);
  // Visits every possible pair, not just the wanted ones, so that a smaller count removes
  // leftovers: going from 10 pairs to 8 undefines 0x210-0x213.
  for (uint32_t i = 0; i < kMaxVariablePairs; ++i) {
    if (i < variableCount) {
      DefineMsr(kMsrMtrrPhysBase0 + 2 * i, 0, address | kMtrrPhysBaseTypeMask);
      DefineMsr(kMsrMtrrPhysBase0 + 2 * i + 1, 0, address | kMtrrPhysMaskValid);
    } else {
      UndefineMsr(kMsrMtrrPhysBase0 + 2 * i);
      UndefineMsr(kMsrMtrrPhysBase0 + 2 * i + 1);
    }
  }
  // One 64K, two 16K and eight 4K registers make up the fixed ranges; all their bits are writable.
  DefineMsr(kMsrMtrrFix64k00000, 0);
  DefineMsr(kMsrMtrrFix16k80000, 0);
  DefineMsr(kMsrMtrrFix16kA0000, 0);
  for (uint32_t i = 0; i < 8; ++i) DefineMsr(kMsrMtrrFix4kC0000 + i, 0);
}

uint64_t Cpu::Msr(uint32_t index) const {
  auto it = msrs_.find(index);
  return it == msrs_.end() ? 0 : it->second.value;
}

// On a defined MSR the reset value stays, so Reset undoes the change. On an undefined one the
// value becomes the reset value too and survives Reset.
void Cpu::SetMsr(uint32_t index, uint64_t value) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) {
    DefineMsr(index, value);
    return;
  }
  it->second.value = value;
}

uint64_t Cpu::ReadMsr(uint32_t index) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) {
    Fault(index, false, 0);
    return 0;
  }
  return it->second.value;
}

bool Cpu::MtrrTypesValid(uint32_t index, uint64_t value) const {
  const bool writeCombining = (Msr(kMsrMtrrCapability) & kMtrrCapabilityWriteCombining) != 0;
  if (index == kMsrMtrrDefaultType) return ValidMemoryType(value & kMtrrDefaultTypeField, writeCombining);
  if (index >= kMsrMtrrPhysBase0 && index < kMsrMtrrPhysBase0 + 2 * kMtrrVariableMax && (index & 1) == 0)
    return ValidMemoryType(value & kMtrrPhysBaseTypeMask, writeCombining);
  if (IsFixedMtrr(index)) {
    for (unsigned unit = 0; unit < kMtrrUnitsPerFixed; ++unit)
      if (!ValidMemoryType((value >> (8 * unit)) & 0xFF, writeCombining)) return false;
  }
  return true;
}

void Cpu::WriteMsr(uint32_t index, uint64_t value) {
  auto it = msrs_.find(index);
  if (it == msrs_.end() || it->second.readOnly || ((value ^ it->second.value) & ~it->second.writableMask) != 0 ||
      !MtrrTypesValid(index, value)) {
    Fault(index, true, value);
    return;
  }
  it->second.value = value;
  Record(CpuEventKind::kWriteMsr, index, value);
}

void Cpu::WriteCr0(uint64_t value) {
  cr0_ = value;
  Record(CpuEventKind::kWriteCr0, 0, value);
}

void Cpu::WriteCr3(uint64_t value) {
  cr3_ = value;
  Record(CpuEventKind::kWriteCr3, 3, value);
}

void Cpu::WriteCr4(uint64_t value) {
  cr4_ = value;
  Record(CpuEventKind::kWriteCr4, 4, value);
}

void Cpu::InterruptsOn() {
  flags_ |= kFlagsInterruptEnable;
  Record(CpuEventKind::kInterruptsOn, 0, 0);
}

void Cpu::InterruptsOff() {
  flags_ &= ~kFlagsInterruptEnable;
  Record(CpuEventKind::kInterruptsOff, 0, 0);
}

void Cpu::WriteBackInvalidateCaches() {
  ++wbinvdCount_;
  Record(CpuEventKind::kWbinvd, 0, 0);
}

void Cpu::Reset() {
  cr0_ = kResetCr0;
  cr3_ = kResetCr3;
  cr4_ = kResetCr4;
  flags_ = kResetFlags;
  // Restores values only; masks, read-only flags and the set of defined MSRs are untouched, as is
  // the WBINVD count.
  for (auto& [index, msr] : msrs_) msr.value = msr.resetValue;
}

void Cpu::Record(CpuEventKind kind, uint32_t index, uint64_t value) {
  events_.push_back({kind, index, value, clock_ ? clock_->NowNs() : 0});
}

// Enters the fault in both logs with one shared timestamp, so the two entries can be matched.
// Reads pass a value of 0.
void Cpu::Fault(uint32_t index, bool write, uint64_t value) {
  const uint64_t now = clock_ ? clock_->NowNs() : 0;
  msrFaults_.push_back({index, write, value, now});
  events_.push_back({CpuEventKind::kMsrFault, index, value, now});
}

}  // namespace emu
