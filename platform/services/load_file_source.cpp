#include "platform/services/load_file_source.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/services/device_path_builder.h"

namespace emu {

namespace {

struct LoadFileBinding {
  EFI_LOAD_FILE_PROTOCOL protocol;  // first: the interface pointer is the binding's address
  uint8_t* file;
  uint64_t size;
};

EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* filePath, BOOLEAN, UINTN* bufferSize,
                           VOID* buffer) {
  if (This == nullptr || filePath == nullptr || bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  const auto* b = reinterpret_cast<const LoadFileBinding*>(This);
  if (b->size == 0) return EFI_NOT_FOUND;
  if (buffer == nullptr || *bufferSize < b->size) {
    *bufferSize = b->size;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, b->file, b->size);
  *bufferSize = b->size;
  return EFI_SUCCESS;
}

}  // namespace

EFI_HANDLE InstallLoadFileSource(Core& core, const std::vector<uint8_t>& devicePath, const std::vector<uint8_t>& file) {
  auto* b = static_cast<LoadFileBinding*>(core.AllocatePoolHost(EfiBootServicesData, sizeof(LoadFileBinding)));
  b->protocol.LoadFile = LoadFile;
  if (!file.empty()) {
    b->file = static_cast<uint8_t*>(core.AllocatePoolHost(EfiBootServicesData, file.size()));
    std::memcpy(b->file, file.data(), file.size());
    b->size = file.size();
  }
  EFI_HANDLE handle =
      core.InstallProtocol(nullptr, published::EFI_DEVICE_PATH_PROTOCOL_GUID, PlaceDevicePath(core, devicePath));
  return core.InstallProtocol(handle, published::EFI_LOAD_FILE_PROTOCOL_GUID, &b->protocol);
}

std::vector<uint8_t> NetworkDevicePath(uint8_t device, uint8_t function, const std::vector<uint8_t>& mac) {
  return DevicePathBuilder().PciRoot(0).Pci(device, function).Mac(mac, 0x01).Bytes();
}

}  // namespace emu
