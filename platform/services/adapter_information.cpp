#include "platform/services/adapter_information.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/text/guid_names.h"
#include "platform/services/device_path_builder.h"

namespace emu {

namespace {

struct Instance {
  EFI_ADAPTER_INFORMATION_PROTOCOL protocol;
  const AdapterDevice* device;  // kept by the board for the core's lifetime
};

EFI_STATUS Give(const void* data, size_t size, void** out) {
  void* buffer = nullptr;
  if (EFI_ERROR(Core::Active()->BootServices()->AllocatePool(EfiBootServicesData, size ? size : 1, &buffer)))
    return EFI_OUT_OF_RESOURCES;
  if (size != 0) std::memcpy(buffer, data, size);
  *out = buffer;
  return EFI_SUCCESS;
}

const AdapterDevice* DeviceOf(EFI_ADAPTER_INFORMATION_PROTOCOL* This) {
  return This ? reinterpret_cast<Instance*>(This)->device : nullptr;
}

EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL* This, EFI_GUID* type, VOID** block, UINTN* size) {
  const AdapterDevice* device = DeviceOf(This);
  if (device == nullptr || type == nullptr || block == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& b : device->blocks) {
    if (!GuidEquals(b.type, *type)) continue;
    if (b.status != EFI_SUCCESS) return b.status;
    if (b.nullBlock) {
      *block = nullptr;
      *size = b.bytes.size();
      return EFI_SUCCESS;
    }
    const EFI_STATUS status = Give(b.bytes.data(), b.bytes.size(), block);
    if (status == EFI_SUCCESS) *size = b.bytes.size();
    return status;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID*, VOID*, UINTN) {
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL* This, EFI_GUID** types, UINTN* count) {
  const AdapterDevice* device = DeviceOf(This);
  if (device == nullptr || types == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  if (device->supportedTypesStatus != EFI_SUCCESS) return device->supportedTypesStatus;
  std::vector<EFI_GUID> list;
  for (const auto& b : device->blocks) list.push_back(b.type);
  list.insert(list.end(), device->extraTypes.begin(), device->extraTypes.end());
  *count = list.size();
  if (device->nullTypeList) {
    *types = nullptr;
    return EFI_SUCCESS;
  }
  void* out = nullptr;
  const EFI_STATUS status = Give(list.data(), list.size() * sizeof(EFI_GUID), &out);
  if (status == EFI_SUCCESS) *types = static_cast<EFI_GUID*>(out);
  return status;
}

}  // namespace

EFI_HANDLE InstallAdapterDevice(Core& core, const AdapterDevice& device) {
  RegisterGuidName(published::EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, "EFI_ADAPTER_INFORMATION_PROTOCOL");
  return core.RunAs(device.name, [&]() -> EFI_HANDLE {
    auto* instance = static_cast<Instance*>(core.AllocatePoolHost(EfiBootServicesData, sizeof(Instance)));
    instance->protocol = EFI_ADAPTER_INFORMATION_PROTOCOL{&GetInformation, &SetInformation, &GetSupportedTypes};
    instance->device = &device;
    EFI_HANDLE handle = nullptr;
    if (!device.devicePath.empty())
      handle = core.InstallProtocol(nullptr, published::EFI_DEVICE_PATH_PROTOCOL_GUID,
                                    PlaceDevicePath(core, device.devicePath));
    return core.InstallProtocol(handle, published::EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, &instance->protocol);
  });
}

}  // namespace emu
