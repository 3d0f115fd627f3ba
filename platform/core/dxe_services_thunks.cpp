// The EFIAPI functions of the DXE services table: the GCD memory-space services forward to the
// memory-space map; the I/O-space and dispatcher services are not emulated (recorded, unsupported).
#include <cstring>

#include "platform/core/core_state.h"
#include "platform/core/memory_space_map.h"
#include "platform/core/published_values.h"

namespace emu {
namespace {

CoreState& S() { return CoreState::Active(); }

#define DXE_UNIMPLEMENTED(Name, ...)                          \
  EFI_STATUS EFIAPI Name##Thunk(__VA_ARGS__) {                \
    CoreState& s = S();                                       \
    const CallerScope caller(s, __builtin_return_address(0)); \
    if (!s.BootServiceEntry(#Name)) return EFI_UNSUPPORTED;   \
    s.Unimplemented(#Name);                                   \
    return EFI_UNSUPPORTED;                                   \
  }

DXE_UNIMPLEMENTED(AllocateMemorySpace, EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS*,
                  EFI_HANDLE, EFI_HANDLE)
DXE_UNIMPLEMENTED(FreeMemorySpace, EFI_PHYSICAL_ADDRESS, UINT64)
DXE_UNIMPLEMENTED(RemoveMemorySpace, EFI_PHYSICAL_ADDRESS, UINT64)
DXE_UNIMPLEMENTED(AddIoSpace, EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64)
DXE_UNIMPLEMENTED(AllocateIoSpace, EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS*,
                  EFI_HANDLE, EFI_HANDLE)
DXE_UNIMPLEMENTED(FreeIoSpace, EFI_PHYSICAL_ADDRESS, UINT64)
DXE_UNIMPLEMENTED(RemoveIoSpace, EFI_PHYSICAL_ADDRESS, UINT64)
DXE_UNIMPLEMENTED(GetIoSpaceDescriptor, EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR*)
DXE_UNIMPLEMENTED(GetIoSpaceMap, UINTN*, EFI_GCD_IO_SPACE_DESCRIPTOR**)
DXE_UNIMPLEMENTED(Dispatch)
DXE_UNIMPLEMENTED(Schedule, EFI_HANDLE, const EFI_GUID*)
DXE_UNIMPLEMENTED(Trust, EFI_HANDLE, const EFI_GUID*)
DXE_UNIMPLEMENTED(ProcessFirmwareVolume, const VOID*, UINTN, EFI_HANDLE*)

#undef DXE_UNIMPLEMENTED

EFI_STATUS EFIAPI AddMemorySpaceThunk(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                      EFI_MEMORY_ATTRIBUTES capabilities) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  // No TPL is given, so the guard uses its default limit, TPL_HIGH_LEVEL, and the call is allowed
  // at every level.
  if (!s.BootServiceEntry("AddMemorySpace")) return EFI_UNSUPPORTED;
  return s.memorySpace->AddMemorySpace(type, base, length, capabilities);
}

EFI_STATUS EFIAPI GetMemorySpaceDescriptorThunk(EFI_PHYSICAL_ADDRESS base,
                                                EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("GetMemorySpaceDescriptor")) return EFI_UNSUPPORTED;
  return s.memorySpace->GetMemorySpaceDescriptor(base, descriptor);
}

EFI_STATUS EFIAPI SetMemorySpaceAttributesThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                EFI_MEMORY_ATTRIBUTES attributes) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("SetMemorySpaceAttributes")) return EFI_UNSUPPORTED;
  EFI_STATUS status = s.memorySpace->SetMemorySpaceAttributes(base, length, attributes);
  // The attributes are those of the UEFI memory map's descriptors as well.
  if (!EFI_ERROR(status)) s.MapChanged("SetMemorySpaceAttributes", base, length);
  return status;
}

EFI_STATUS EFIAPI SetMemorySpaceCapabilitiesThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                  EFI_MEMORY_ATTRIBUTES capabilities) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("SetMemorySpaceCapabilities")) return EFI_UNSUPPORTED;
  return s.memorySpace->SetMemorySpaceCapabilities(base, length, capabilities);
}

EFI_STATUS EFIAPI GetMemorySpaceMapThunk(UINTN* count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** map) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("GetMemorySpaceMap", published::TPL_NOTIFY)) return EFI_UNSUPPORTED;
  if (count == nullptr || map == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> descriptors = s.memorySpace->Descriptors();
  void* buffer = nullptr;
  UINTN bytes = descriptors.size() * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR);
  if (EFI_ERROR(s.AllocatePool(published::EfiBootServicesData, bytes, &buffer, AllocKind::kService))) {
    *count = 0;
    *map = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  if (bytes != 0) std::memcpy(buffer, descriptors.data(), bytes);
  *count = descriptors.size();
  *map = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR*>(buffer);
  return EFI_SUCCESS;
}

}  // namespace

// Sets only the service pointers. The header CRC covers them, so it has to be computed after this
// has run.
void CoreState::FillDxeServices(EFI_DXE_SERVICES* t) {
  t->AddMemorySpace = AddMemorySpaceThunk;
  t->AllocateMemorySpace = AllocateMemorySpaceThunk;
  t->FreeMemorySpace = FreeMemorySpaceThunk;
  t->RemoveMemorySpace = RemoveMemorySpaceThunk;
  t->GetMemorySpaceDescriptor = GetMemorySpaceDescriptorThunk;
  t->SetMemorySpaceAttributes = SetMemorySpaceAttributesThunk;
  t->GetMemorySpaceMap = GetMemorySpaceMapThunk;
  t->AddIoSpace = AddIoSpaceThunk;
  t->AllocateIoSpace = AllocateIoSpaceThunk;
  t->FreeIoSpace = FreeIoSpaceThunk;
  t->RemoveIoSpace = RemoveIoSpaceThunk;
  t->GetIoSpaceDescriptor = GetIoSpaceDescriptorThunk;
  t->GetIoSpaceMap = GetIoSpaceMapThunk;
  t->Dispatch = DispatchThunk;
  t->Schedule = ScheduleThunk;
  t->Trust = TrustThunk;
  t->ProcessFirmwareVolume = ProcessFirmwareVolumeThunk;
  t->SetMemorySpaceCapabilities = SetMemorySpaceCapabilitiesThunk;
}

}  // namespace emu
