#include "platform/services/cpu_arch.h"

#include <algorithm>

#include "platform/core/core.h"
#include "platform/core/memory_space_map.h"
#include "platform/text/published_guids.h"
#include "support/uefi/memory.h"

namespace emu {
namespace {

constexpr EFI_MEMORY_ATTRIBUTES kCacheTypes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_UCE;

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
  interface_.protocol = {FlushDataCache, EnableInterrupt,          DisableInterrupt, GetInterruptState, Init,
                         RegisterInterruptHandler, GetTimerValue, SetMemoryAttributes, 0, 64};
  interface_.owner = this;
}

void CpuArch::Install(Core& core) {
  core_ = &core;
  calls_.clear();
  answers_.clear();
  core.InstallProtocol(nullptr, published::EFI_CPU_ARCH_PROTOCOL_GUID, &interface_.protocol);
}

EFI_STATUS CpuArch::Apply(uint64_t base, uint64_t length, EFI_MEMORY_ATTRIBUTES attributes) {
  if (length == 0 || base + length < base || (attributes & ~kCacheTypes) != 0 || (attributes & kCacheTypes) == 0)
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
  for (const auto& d : parts) {
    const uint64_t from = std::max(base, d.BaseAddress);
    const uint64_t to = std::min(base + length, d.BaseAddress + d.Length);
    const EFI_STATUS status = map.SetMemorySpaceAttributes(from, to - from, (d.Attributes & ~kCacheTypes) | attributes);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CpuArch::SetMemoryAttributes(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                               EFI_MEMORY_ATTRIBUTES attributes) {
  CpuArch* self = OwnerOf(This);
  if (self == nullptr || self->core_ == nullptr) return EFI_INVALID_PARAMETER;
  MemoryAttributeCall call{self->core_->CallerAgent(__builtin_return_address(0)), base, length, attributes};
  if (!self->answers_.empty()) {
    call.status = self->answers_.front();
    self->answers_.pop_front();
  } else {
    call.status = self->Apply(base, length, attributes);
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
