#include "platform/services/firmware_management.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/text/guid_names.h"

namespace emu {

namespace {

// `protocol` must stay the first member, because GetImageInfo casts the interface pointer straight
// to Instance.
struct Instance {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL protocol;
  const FmpDevice* device;
};

EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* size, EFI_FIRMWARE_IMAGE_DESCRIPTOR* info,
                               UINT32* descriptorVersion, UINT8* descriptorCount, UINTN* descriptorSize,
                               UINT32* packageVersion, CHAR16** packageVersionName) {
  if (This == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  const FmpDevice& d = *reinterpret_cast<Instance*>(This)->device;
  const UINTN needed = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  // A null `info` counts as a size probe even when the size is large enough.
  if (*size < needed || info == nullptr) {
    if (d.probeStatus != EFI_BUFFER_TOO_SMALL) return d.probeStatus;
    *size = d.reportedSize ? static_cast<UINTN>(d.reportedSize) : needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked before the remaining pointers, so a configured failure wins over
  // EFI_INVALID_PARAMETER.
  if (d.fillStatus != EFI_SUCCESS) return d.fillStatus;
  if (descriptorVersion == nullptr || descriptorCount == nullptr || descriptorSize == nullptr ||
      packageVersion == nullptr || packageVersionName == nullptr)
    return EFI_INVALID_PARAMETER;
  std::memset(info, 0, needed);
  info->ImageIndex = 1;
  info->ImageTypeId = d.imageTypeId;
  info->ImageId = 1;
  info->Version = d.version;
  *size = needed;
  *descriptorVersion = EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION;
  *descriptorCount = 1;
  *descriptorSize = needed;
  *packageVersion = 0xFFFFFFFF;  // package versions not supported
  void* name = nullptr;
  // The extra unit is the terminator, which c_str() supplies: u"1.0" takes 8 bytes. The caller
  // owns the buffer and frees it.
  const size_t bytes = (d.packageVersionName.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(Core::Active()->BootServices()->AllocatePool(EfiBootServicesData, bytes, &name)))
    return EFI_OUT_OF_RESOURCES;
  std::memcpy(name, d.packageVersionName.c_str(), bytes);
  *packageVersionName = static_cast<CHAR16*>(name);
  return EFI_SUCCESS;
}

}  // namespace

EFI_HANDLE InstallFmpDevice(Core& core, const FmpDevice& device) {
  RegisterGuidName(published::EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, "EFI_FIRMWARE_MANAGEMENT_PROTOCOL");
  return core.RunAs(device.name, [&]() -> EFI_HANDLE {
    auto* instance = static_cast<Instance*>(core.AllocatePoolHost(EfiBootServicesData, sizeof(Instance)));
    auto other = reinterpret_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL_OTHER>(&Unsupported);
    instance->protocol = EFI_FIRMWARE_MANAGEMENT_PROTOCOL{&GetImageInfo, other, other, other, other, other};
    instance->device = &device;
    return core.InstallProtocol(nullptr, published::EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, &instance->protocol);
  });
}

}  // namespace emu
