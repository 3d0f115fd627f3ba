// Device paths built node by node on the host, for the devices and images a board describes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/device_path.h"

namespace emu {

class Core;

class DevicePathBuilder {
 public:
  DevicePathBuilder() = default;
  // Starts from the nodes of an existing path (its end node dropped).
  explicit DevicePathBuilder(const std::vector<uint8_t>& path);

  DevicePathBuilder& PciRoot(uint32_t uid);  // ACPI PNP0A03
  DevicePathBuilder& Pci(uint8_t device, uint8_t function);
  DevicePathBuilder& MemoryMapped(uint32_t memoryType, uint64_t start, uint64_t end);
  DevicePathBuilder& Fv(const EFI_GUID& name);              // PIWG firmware volume
  DevicePathBuilder& FvFile(const EFI_GUID& name);          // PIWG firmware file
  DevicePathBuilder& Offset(uint64_t start, uint64_t end);  // relative offset range
  DevicePathBuilder& Sata(uint16_t port, uint16_t multiplierPort, uint16_t lun);
  DevicePathBuilder& Usb(uint8_t parentPort, uint8_t interface);
  DevicePathBuilder& HardDrive(uint32_t partition, uint64_t start, uint64_t size, const EFI_GUID& signature);
  DevicePathBuilder& File(const std::u16string& name);  // file-path node, NUL included
  DevicePathBuilder& Mac(const std::vector<uint8_t>& address, uint8_t ifType);
  DevicePathBuilder& MediaVendor(const EFI_GUID& vendor, const std::vector<uint8_t>& data = {});
  DevicePathBuilder& Node(uint8_t type, uint8_t subType, const std::vector<uint8_t>& data);
  DevicePathBuilder& Raw(const std::vector<uint8_t>& bytes);  // bytes as given (malformed paths)

  // The nodes followed by an end-of-entire-path node (or without it).
  std::vector<uint8_t> Bytes(bool withEnd = true) const;

 private:
  std::vector<uint8_t> nodes_;
};

// A device path from its text form, node by node, for the node kinds the builder makes:
// PciRoot(uid), Pci(device,function), MemoryMapped(type,start,end), Fv(guid), FvFile(guid),
// Offset(start,end), Sata(port,multiplier,lun), USB(port,interface),
// HD(partition,GPT,guid,start,size), MAC(hex,ifType), VenMedia(guid[,hex]), and a file path
// (a node starting with '\'), joined by '/'. Numbers are decimal or 0x-hexadecimal. The path
// with its end node, or nothing with what is wrong in `error`.
bool ParseDevicePathText(const std::string& text, std::vector<uint8_t>* path, std::string* error);

// A copy of the path in the core's memory, owned by the platform (freed with FreePoolHost).
EFI_DEVICE_PATH_PROTOCOL* PlaceDevicePath(Core& core, const std::vector<uint8_t>& path);

}  // namespace emu
