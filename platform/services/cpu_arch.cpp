#include "platform/services/cpu_arch.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "platform/core/core.h"
#include "platform/core/memory_space_map.h"
#include "platform/machine/machine.h"
#include "platform/text/published_guids.h"
#include "support/uefi/memory.h"

namespace emu {
namespace {

using namespace cpu_mtrr;

constexpr EFI_MEMORY_ATTRIBUTES kCacheTypes =
    EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_UCE | EFI_MEMORY_WP;

// The processor facts the driver asks before touching MTRRs (Intel SDM Vol. 2A, CPUID): leaf 1
// EDX bit 12 reports MTRRs; leaf 0x80000008 EAX bits 0-7 the physical address width (36 bits
// where the leaf is missing). Control registers (Vol. 3A, "Control Registers"): CR0.CD bit 30,
// CR0.NW bit 29, CR4.PGE bit 7.
constexpr uint32_t kCpuidFeatures = 1, kCpuidMaxExtended = 0x80000000, kCpuidAddressSizes = 0x80000008;
constexpr uint32_t kCpuidMtrr = 1u << 12;
constexpr unsigned kDefaultAddressBits = 36;
constexpr uint64_t kCr0CacheDisable = 1ull << 30, kCr0NotWriteThrough = 1ull << 29, kCr4GlobalPages = 1ull << 7;

// The MTRR memory type of one cacheability attribute; nullopt for UCE, which no MTRR holds.
std::optional<uint8_t> MtrrTypeOf(EFI_MEMORY_ATTRIBUTES attribute) {
  if (attribute == EFI_MEMORY_UC) return kUc;
  if (attribute == EFI_MEMORY_WC) return kWc;
  if (attribute == EFI_MEMORY_WT) return kWt;
  if (attribute == EFI_MEMORY_WP) return kWp;
  if (attribute == EFI_MEMORY_WB) return kWb;
  return std::nullopt;
}

// The MTRRs of the running processor, read with RDMSR as the driver would.
CpuMtrrs ReadMtrrs(Cpu& cpu) {
  CpuMtrrs m;
  const CpuidResult maxExtended = cpu.Cpuid(kCpuidMaxExtended, 0);
  m.physicalAddressBits =
      maxExtended.eax >= kCpuidAddressSizes ? (cpu.Cpuid(kCpuidAddressSizes, 0).eax & 0xFF) : kDefaultAddressBits;
  if ((cpu.Cpuid(kCpuidFeatures, 0).edx & kCpuidMtrr) == 0) return m;
  m.capability = cpu.ReadMsr(kCapabilityMsr);
  m.defaultType = cpu.ReadMsr(kDefaultTypeMsr);
  if ((m.capability & kCapabilityFixed) != 0)
    for (size_t i = 0; i < kFixedMsrs.size(); ++i) m.fixed[i] = cpu.ReadMsr(kFixedMsrs[i]);
  const uint32_t count = static_cast<uint32_t>(m.capability & kCapabilityVariableCount);
  for (uint32_t i = 0; i < count; ++i)
    m.variable.push_back({cpu.ReadMsr(kPhysBase0Msr + 2 * i), cpu.ReadMsr(kPhysBase0Msr + 2 * i + 1)});
  return m;
}

CpuArch* OwnerOf(EFI_CPU_ARCH_PROTOCOL* This);

EFI_STATUS EFIAPI FlushDataCache(EFI_CPU_ARCH_PROTOCOL*, EFI_PHYSICAL_ADDRESS, UINT64, EFI_CPU_FLUSH_TYPE) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI EnableInterrupt(EFI_CPU_ARCH_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI DisableInterrupt(EFI_CPU_ARCH_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI GetInterruptState(EFI_CPU_ARCH_PROTOCOL*, BOOLEAN* state) {
  if (state == nullptr) return EFI_INVALID_PARAMETER;
  *state = 1;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Init(EFI_CPU_ARCH_PROTOCOL*, EFI_CPU_INIT_TYPE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RegisterInterruptHandler(EFI_CPU_ARCH_PROTOCOL*, EFI_EXCEPTION_TYPE, EFI_CPU_INTERRUPT_HANDLER) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetTimerValue(EFI_CPU_ARCH_PROTOCOL*, UINT32, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }

}  // namespace

CpuArch::CpuArch() {
  interface_.protocol = {FlushDataCache,
                         EnableInterrupt,
                         DisableInterrupt,
                         GetInterruptState,
                         Init,
                         RegisterInterruptHandler,
                         GetTimerValue,
                         SetMemoryAttributes,
                         0,
                         64};
  interface_.owner = this;
}

void CpuArch::Install(Core& core, Machine* machine) {
  core_ = &core;
  machine_ = machine;
  calls_.clear();
  answers_.clear();
  core.InstallProtocol(nullptr, published::EFI_CPU_ARCH_PROTOCOL_GUID, &interface_.protocol);
}

EFI_STATUS CpuArch::Apply(MemoryAttributeCall& call) {
  const uint64_t base = call.base, length = call.length;
  const EFI_MEMORY_ATTRIBUTES attributes{call.attributes};
  // One memory type per range: a combination of cacheability attributes is illegal.
  if (length == 0 || base + length < base || (attributes & ~kCacheTypes) != 0 ||
      std::popcount(static_cast<uint64_t>(attributes & kCacheTypes)) != 1)
    return EFI_INVALID_PARAMETER;
  MemorySpaceMap& map = core_->MemorySpace();
  // Check the whole range first, so that a refusal leaves every descriptor as it was.
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> parts;
  for (const auto& d : map.Descriptors()) {
    const uint64_t end = d.BaseAddress + d.Length;
    if (end <= base || d.BaseAddress >= base + length) continue;
    if (d.GcdMemoryType == EfiGcdMemoryTypeNonExistent || (d.Capabilities & attributes) != attributes)
      return EFI_UNSUPPORTED;
    parts.push_back(d);
  }
  if (parts.empty()) return EFI_UNSUPPORTED;
  const std::optional<uint8_t> type = MtrrTypeOf(attributes);
  if (!type) {
    call.refusal = "no MTRR memory type holds UCE";
    return EFI_UNSUPPORTED;
  }
  if (machine_ != nullptr) {
    const EFI_STATUS status = ProgramMtrrs(call, *type);
    if (status != EFI_SUCCESS) return status;
  }
  for (const auto& d : parts) {
    const uint64_t from = std::max(base, d.BaseAddress);
    const uint64_t to = std::min(base + length, d.BaseAddress + d.Length);
    const EFI_STATUS status = map.SetMemorySpaceAttributes(from, to - from, (d.Attributes & ~kCacheTypes) | attributes);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CpuArch::ProgramMtrrs(MemoryAttributeCall& call, uint8_t type) {
  const CpuMtrrs current = ReadMtrrs(machine_->CurrentCpu());
  const CpuMtrrPlan plan = PlanMtrrMemoryType(current, call.base, call.length, type);
  call.relaidOut = plan.relaidOut;
  if (plan.status != EFI_SUCCESS) {
    call.refusal = plan.reason;
    return plan.status;
  }
  // The MSRs the layout changes, with the boot processor's new values; every processor writes
  // those of them that differ in its own registers (the others it keeps as they are).
  for (uint32_t index : plan.fixedWritten) call.mtrrWrites.push_back({kFixedMsrs[index], plan.next.fixed[index]});
  for (uint32_t index : plan.variableWritten) {
    call.mtrrWrites.push_back({kPhysBase0Msr + 2 * index, plan.next.variable[index].first});
    call.mtrrWrites.push_back({kPhysBase0Msr + 2 * index + 1, plan.next.variable[index].second});
  }
  if (call.mtrrWrites.empty()) return EFI_SUCCESS;
  for (size_t p = 0; p < machine_->CpuCount(); ++p) {
    machine_->RunOn(p, [&] {
      Cpu& cpu = machine_->CurrentCpu();
      std::vector<CpuArchMtrrWrite> writes;
      for (const CpuArchMtrrWrite& w : call.mtrrWrites)
        if (cpu.ReadMsr(w.msr) != w.value) writes.push_back(w);
      const uint64_t defaultType = cpu.ReadMsr(kDefaultTypeMsr);
      if (writes.empty()) return;
      // The processor manual's procedure for changing MTRRs: interrupts off, no-fill cache mode
      // and a flush, global pages off, MTRRs off; then the writes, a flush and all back as it was.
      const bool interrupts = cpu.InterruptsEnabled();
      const uint64_t cr0 = cpu.Cr0(), cr4 = cpu.Cr4();
      cpu.InterruptsOff();
      cpu.WriteCr0((cr0 | kCr0CacheDisable) & ~kCr0NotWriteThrough);
      cpu.WriteBackInvalidateCaches();
      if ((cr4 & kCr4GlobalPages) != 0) cpu.WriteCr4(cr4 & ~kCr4GlobalPages);
      cpu.WriteMsr(kDefaultTypeMsr, defaultType & ~kDefaultEnable);
      for (const CpuArchMtrrWrite& w : writes) cpu.WriteMsr(w.msr, w.value);
      cpu.WriteBackInvalidateCaches();
      cpu.WriteMsr(kDefaultTypeMsr, defaultType);
      if ((cr4 & kCr4GlobalPages) != 0) cpu.WriteCr4(cr4);
      cpu.WriteCr0(cr0);
      if (interrupts) cpu.InterruptsOn();
      call.processors.push_back(p);
    });
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuArch::SetMemoryAttributes(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                               EFI_MEMORY_ATTRIBUTES attributes) {
  CpuArch* self = OwnerOf(This);
  if (self == nullptr || self->core_ == nullptr) return EFI_INVALID_PARAMETER;
  MemoryAttributeCall call;
  call.agent = self->core_->CallerAgent(__builtin_return_address(0));
  call.base = base;
  call.length = length;
  call.attributes = attributes;
  if (!self->answers_.empty()) {
    call.status = self->answers_.front();
    self->answers_.pop_front();
  } else {
    call.status = self->Apply(call);
    call.applied = call.status == EFI_SUCCESS;
  }
  self->calls_.push_back(call);
  return call.status;
}

namespace {
CpuArch* OwnerOf(EFI_CPU_ARCH_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  return *reinterpret_cast<CpuArch**>(reinterpret_cast<uint8_t*>(This) + sizeof(EFI_CPU_ARCH_PROTOCOL));
}
}  // namespace

}  // namespace emu
