// Image origin: the first node of a path that a classifier knows decides where the image comes
// from. The path comes from outside, so it is validated once before any node is looked at.
#include "security/image_origin.h"

#include "security/trusted_volumes.h"
#include "support/device_path_utilities.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/uefi/block_io.h"
#include "support/uefi/block_io2.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/firmware_volume2.h"
#include "support/uefi/load_file.h"
#include "support/uefi/pci_io.h"

namespace {

using Classifier = ImageOrigin (*)(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* node);

struct OriginClassifier {
  UINT8 Type;
  UINT8 SubType;
  Classifier Classify;
};

bool IsNode(const EFI_DEVICE_PATH_PROTOCOL* node, UINT8 type, UINT8 subType) {
  return node->Type == type && node->SubType == subType;
}

// The volume holding the image: the located volume handle, then the path after the volume node(s)
// must be exactly one firmware-file node.
ImageOrigin FirmwareVolumeTest(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  void* volume = nullptr;
  EFI_HANDLE handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* remaining = nullptr;
  if (EFI_ERROR(LocateProtocolForPath(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, path, &volume, &handle, &remaining)))
    return IMAGE_ORIGIN_UNKNOWN;
  const EFI_DEVICE_PATH_PROTOCOL* file = NextDevicePathNode(node);
  while (IsNode(file, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP)) file = NextDevicePathNode(file);
  if (file != remaining || !IsNode(file, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) ||
      !IsDevicePathEndEntire(NextDevicePathNode(file)))
    return IMAGE_ORIGIN_UNKNOWN;
  return IsInTrustedFvList(handle) ? IMAGE_ORIGIN_FV : IMAGE_ORIGIN_UNKNOWN;
}

// A PCI function's option ROM: the node must be the last one after the function's own path.
ImageOrigin OptionRomTest(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  void* interface = nullptr;
  EFI_HANDLE handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* remaining = nullptr;
  if (EFI_ERROR(LocateProtocolForPath(&EFI_PCI_IO_PROTOCOL_GUID, path, &interface, &handle, &remaining)))
    return IMAGE_ORIGIN_UNKNOWN;
  if (remaining != node || !IsDevicePathEndEntire(NextDevicePathNode(node))) return IMAGE_ORIGIN_UNKNOWN;
  auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
  if (pciIo == nullptr) return IMAGE_ORIGIN_UNKNOWN;
  UINT64 attributes = 0;
  if (EFI_ERROR(pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &attributes))) return IMAGE_ORIGIN_UNKNOWN;
  return (attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0 ? IMAGE_ORIGIN_FV : IMAGE_ORIGIN_OPTION_ROM;
}

// A memory-mapped range is either a PCI option ROM or a memory-mapped firmware volume.
ImageOrigin MemoryMappedTest(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  const ImageOrigin rom = OptionRomTest(path, node);
  return rom != IMAGE_ORIGIN_UNKNOWN ? rom : FirmwareVolumeTest(path, node);
}

// A file on a block device: removable or fixed, as the device's media says. The rest of the path
// is not examined.
ImageOrigin BlockDeviceTest(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL*) {
  void* interface = nullptr;
  EFI_HANDLE handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* remaining = nullptr;
  const EFI_BLOCK_IO_MEDIA* media = nullptr;
  if (!EFI_ERROR(LocateProtocolForPath(&EFI_BLOCK_IO_PROTOCOL_GUID, path, &interface, &handle, &remaining))) {
    if (interface != nullptr) media = static_cast<EFI_BLOCK_IO_PROTOCOL*>(interface)->Media;
  } else if (!EFI_ERROR(LocateProtocolForPath(&EFI_BLOCK_IO2_PROTOCOL_GUID, path, &interface, &handle, &remaining))) {
    if (interface != nullptr) media = static_cast<EFI_BLOCK_IO2_PROTOCOL*>(interface)->Media;
  } else {
    return IMAGE_ORIGIN_UNKNOWN;
  }
  // A device without a media description is judged as the safer kind, removable.
  if (media == nullptr) return IMAGE_ORIGIN_REMOVABLE;
  return media->RemovableMedia ? IMAGE_ORIGIN_REMOVABLE : IMAGE_ORIGIN_FIXED;
}

// The built-in load-file source: its vendor node first, then at most one firmware-file node.
ImageOrigin BuiltInLoadFileTest(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  if (node != path || DevicePathNodeLength(node) != sizeof(VENDOR_DEVICE_PATH)) return IMAGE_ORIGIN_UNKNOWN;
  EFI_GUID vendor;
  CopyBytes(&vendor, reinterpret_cast<const UINT8*>(node) + offsetof(VENDOR_DEVICE_PATH, Guid), sizeof vendor);
  if (!GuidEquals(vendor, BuiltInLoadFileNodeGuid)) return IMAGE_ORIGIN_UNKNOWN;
  void* interface = nullptr;
  EFI_HANDLE handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* remaining = nullptr;
  if (EFI_ERROR(LocateProtocolForPath(&EFI_LOAD_FILE_PROTOCOL_GUID, path, &interface, &handle, &remaining)))
    return IMAGE_ORIGIN_UNKNOWN;
  const EFI_DEVICE_PATH_PROTOCOL* next = NextDevicePathNode(node);
  if (remaining != next) return IMAGE_ORIGIN_UNKNOWN;
  if (IsNode(next, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) next = NextDevicePathNode(next);
  return IsDevicePathEndEntire(next) ? IMAGE_ORIGIN_FV : IMAGE_ORIGIN_UNKNOWN;
}

ImageOrigin NetworkTest(const EFI_DEVICE_PATH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL*) {
  return IMAGE_ORIGIN_REMOVABLE;
}

constexpr OriginClassifier kOriginClassifiers[] = {
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, FirmwareVolumeTest},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, MemoryMappedTest},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, OptionRomTest},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, BlockDeviceTest},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, BuiltInLoadFileTest},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, NetworkTest},
};

}  // namespace

EFI_STATUS LocateProtocolForPath(const EFI_GUID* protocol, const EFI_DEVICE_PATH_PROTOCOL* path, void** interface,
                                 EFI_HANDLE* handle, const EFI_DEVICE_PATH_PROTOCOL** remaining) {
  // LocateDevicePath moves the pointer it is given; the caller's path pointer stays where it is.
  EFI_DEVICE_PATH_PROTOCOL* cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE found = nullptr;
  EFI_STATUS status = gBootServices->LocateDevicePath(protocol, &cursor, &found);
  if (EFI_ERROR(status)) return status;
  void* instance = nullptr;
  status = gBootServices->HandleProtocol(found, protocol, &instance);
  if (EFI_ERROR(status)) return status;
  *interface = instance;
  *handle = found;
  *remaining = cursor;
  return EFI_SUCCESS;
}

ImageOrigin ClassifyImageOrigin(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr || !DevicePathIsWellFormed(path)) return IMAGE_ORIGIN_UNKNOWN;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path; !IsDevicePathEndEntire(node); node = NextDevicePathNode(node)) {
    for (const OriginClassifier& row : kOriginClassifiers)
      if (IsNode(node, row.Type, row.SubType)) return row.Classify(path, node);
  }
  return IMAGE_ORIGIN_UNKNOWN;
}
