#include "platform/services/device_path_builder.h"

#include <cstring>

#include "platform/core/core.h"
#include "support/uefi/device_path_nodes.h"

namespace emu {

namespace {

void Le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Guid(std::vector<uint8_t>& out, const EFI_GUID& guid) {
  const auto* p = reinterpret_cast<const uint8_t*>(&guid);
  out.insert(out.end(), p, p + sizeof guid);
}

}  // namespace

DevicePathBuilder::DevicePathBuilder(const std::vector<uint8_t>& path) : nodes_(path) {
  if (nodes_.size() >= 4 && nodes_[nodes_.size() - 4] == END_DEVICE_PATH_TYPE) nodes_.resize(nodes_.size() - 4);
}

DevicePathBuilder& DevicePathBuilder::Node(uint8_t type, uint8_t subType, const std::vector<uint8_t>& data) {
  const size_t length = 4 + data.size();
  nodes_.insert(nodes_.end(), {type, subType, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  nodes_.insert(nodes_.end(), data.begin(), data.end());
  return *this;
}

DevicePathBuilder& DevicePathBuilder::PciRoot(uint32_t uid) {
  std::vector<uint8_t> d;
  Le(d, EisaPnpId(0x0A03), 4);
  Le(d, uid, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Pci(uint8_t device, uint8_t function) {
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
}

DevicePathBuilder& DevicePathBuilder::MemoryMapped(uint32_t memoryType, uint64_t start, uint64_t end) {
  std::vector<uint8_t> d;
  Le(d, memoryType, 4);
  Le(d, start, 8);
  Le(d, end, 8);
  return Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Fv(const EFI_GUID& name) {
  std::vector<uint8_t> d;
  Guid(d, name);
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, d);
}

DevicePathBuilder& DevicePathBuilder::FvFile(const EFI_GUID& name) {
  std::vector<uint8_t> d;
  Guid(d, name);
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Offset(uint64_t start, uint64_t end) {
  std::vector<uint8_t> d;
  Le(d, 0, 4);
  Le(d, start, 8);
  Le(d, end, 8);
  return Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Sata(uint16_t port, uint16_t multiplierPort, uint16_t lun) {
  std::vector<uint8_t> d;
  Le(d, port, 2);
  Le(d, multiplierPort, 2);
  Le(d, lun, 2);
  return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Usb(uint8_t parentPort, uint8_t interface) {
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {parentPort, interface});
}

DevicePathBuilder& DevicePathBuilder::HardDrive(uint32_t partition, uint64_t start, uint64_t size,
                                                const EFI_GUID& signature) {
  std::vector<uint8_t> d;
  Le(d, partition, 4);
  Le(d, start, 8);
  Le(d, size, 8);
  Guid(d, signature);
  d.push_back(2);  // GUID partition table
  d.push_back(SIGNATURE_TYPE_GUID);
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, d);
}

DevicePathBuilder& DevicePathBuilder::File(const std::u16string& name) {
  std::vector<uint8_t> d;
  for (char16_t c : name) Le(d, c, 2);
  Le(d, 0, 2);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Mac(const std::vector<uint8_t>& address, uint8_t ifType) {
  std::vector<uint8_t> d(32, 0);
  std::memcpy(d.data(), address.data(), std::min<size_t>(address.size(), 32));
  d.push_back(ifType);
  return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, d);
}

DevicePathBuilder& DevicePathBuilder::MediaVendor(const EFI_GUID& vendor, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> d;
  Guid(d, vendor);
  d.insert(d.end(), data.begin(), data.end());
  return Node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Raw(const std::vector<uint8_t>& bytes) {
  nodes_.insert(nodes_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> DevicePathBuilder::Bytes(bool withEnd) const {
  std::vector<uint8_t> out = nodes_;
  if (withEnd) out.insert(out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return out;
}

EFI_DEVICE_PATH_PROTOCOL* PlaceDevicePath(Core& core, const std::vector<uint8_t>& path) {
  void* copy = core.AllocatePoolHost(EfiBootServicesData, path.empty() ? 1 : path.size());
  if (!path.empty()) std::memcpy(copy, path.data(), path.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy);
}

}  // namespace emu
