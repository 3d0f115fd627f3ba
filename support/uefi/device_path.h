// EFI_DEVICE_PATH_PROTOCOL: the generic node header of a device path.
#pragma once

#include "support/uefi/guid.h"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;       // node type (hardware, ACPI, messaging, media, BIOS boot, end)
  UINT8 SubType;    // node sub-type within the type
  UINT8 Length[2];  // node length in bytes, header included, little-endian
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = Guid("09576e91-6d3f-11d2-8e39-00a0c969723b");

inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 BBS_DEVICE_PATH = 0x05;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

constexpr UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return static_cast<UINT16>(node->Length[0] | (node->Length[1] << 8));
}
