#include "tests/uboot/loader_check/own_dxe_services.h"

#include "support/frame/globals.h"
#include "support/frame/pool.h"
#include "support/uefi/dxe_services.h"

namespace {
// Revision 1.70 of the platform initialization services.
constexpr UINT32 kDxeServicesRevision = (1u << 16) | 70;

template <typename... Arguments>
EFI_STATUS EFIAPI Unsupported(Arguments...) {
  return EFI_UNSUPPORTED;
}
// The refusing service of a member's own type.
template <typename... Arguments>
constexpr auto RefusingService(EFI_STATUS(EFIAPI*)(Arguments...)) -> EFI_STATUS(EFIAPI*)(Arguments...) {
  return &Unsupported<Arguments...>;
}
}  // namespace

void* BuildOwnDxeServices() {
  auto* table = static_cast<EFI_DXE_SERVICES*>(PoolAllocZeroed(sizeof(EFI_DXE_SERVICES)));
  if (table == nullptr) return nullptr;
  table->Hdr.Signature = DXE_SERVICES_SIGNATURE;
  table->Hdr.Revision = kDxeServicesRevision;
  table->Hdr.HeaderSize = sizeof(EFI_DXE_SERVICES);
  table->AddMemorySpace = RefusingService(table->AddMemorySpace);
  table->AllocateMemorySpace = RefusingService(table->AllocateMemorySpace);
  table->FreeMemorySpace = RefusingService(table->FreeMemorySpace);
  table->RemoveMemorySpace = RefusingService(table->RemoveMemorySpace);
  table->GetMemorySpaceDescriptor = RefusingService(table->GetMemorySpaceDescriptor);
  table->SetMemorySpaceAttributes = RefusingService(table->SetMemorySpaceAttributes);
  table->GetMemorySpaceMap = RefusingService(table->GetMemorySpaceMap);
  table->AddIoSpace = RefusingService(table->AddIoSpace);
  table->AllocateIoSpace = RefusingService(table->AllocateIoSpace);
  table->FreeIoSpace = RefusingService(table->FreeIoSpace);
  table->RemoveIoSpace = RefusingService(table->RemoveIoSpace);
  table->GetIoSpaceDescriptor = RefusingService(table->GetIoSpaceDescriptor);
  table->GetIoSpaceMap = RefusingService(table->GetIoSpaceMap);
  table->Dispatch = RefusingService(table->Dispatch);
  table->Schedule = RefusingService(table->Schedule);
  table->Trust = RefusingService(table->Trust);
  table->ProcessFirmwareVolume = RefusingService(table->ProcessFirmwareVolume);
  table->SetMemorySpaceCapabilities = RefusingService(table->SetMemorySpaceCapabilities);
  UINT32 crc = 0;
  // Without the firmware's CRC the header keeps 0; the drivers never check it.
  if (!EFI_ERROR(gBootServices->CalculateCrc32(table, sizeof(EFI_DXE_SERVICES), &crc))) table->Hdr.CRC32 = crc;
  return table;
}
