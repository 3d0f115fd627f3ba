// Where an image comes from, judged by its device path: platform code (a trusted firmware
// volume, an option ROM the platform embeds, the built-in load-file source) or external code.
#pragma once

#include "support/uefi/device_path.h"

enum ImageOrigin : UINT32 {
  IMAGE_ORIGIN_UNKNOWN = 0,     // nothing recognised, or a recognised node that did not qualify
  IMAGE_ORIGIN_FV = 1,          // trusted firmware volume, embedded option ROM, built-in load-file source
  IMAGE_ORIGIN_OPTION_ROM = 2,  // PCI option ROM that is not embedded
  IMAGE_ORIGIN_REMOVABLE = 3,   // removable block device, or a network (MAC address) path
  IMAGE_ORIGIN_FIXED = 4,       // non-removable block device
};

// Vendor-defined media node that marks the built-in load-file source.
inline constexpr EFI_GUID BuiltInLoadFileNodeGuid = Guid("5023b95c-db26-429b-a648-bd47664c8012");

// The origin of the image at `path`. A null or malformed path (see DevicePathIsWellFormed) is
// IMAGE_ORIGIN_UNKNOWN: nothing of it beyond its first malformed node is read.
ImageOrigin ClassifyImageOrigin(const EFI_DEVICE_PATH_PROTOCOL* path);

// The one look-up of a handle for a path: LocateDevicePath for `protocol` on a copy of the path
// pointer, then HandleProtocol. On success the interface, the handle and the remaining path.
EFI_STATUS LocateProtocolForPath(const EFI_GUID* protocol, const EFI_DEVICE_PATH_PROTOCOL* path, void** interface,
                                 EFI_HANDLE* handle, const EFI_DEVICE_PATH_PROTOCOL** remaining);
