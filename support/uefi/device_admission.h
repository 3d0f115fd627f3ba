// DeviceAdmissionProtocol: a platform service that may refuse a device path before an image is
// loaded from it or drivers are connected to it. Its producer is outside the security driver;
// only the shape of CheckDevicePath and the meaning of its decision are fixed.
#pragma once

#include "support/uefi/device_path.h"

struct DEVICE_ADMISSION_PROTOCOL;
// *Decision is DEVICE_ADMISSION_REFUSED when the path is refused; any other value admits it.
using DEVICE_ADMISSION_CHECK_DEVICE_PATH = EFI_STATUS(EFIAPI*)(DEVICE_ADMISSION_PROTOCOL* This,
                                                               const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                               UINT32* Decision);
struct DEVICE_ADMISSION_PROTOCOL {
  UINT64 Revision;                                     // DEVICE_ADMISSION_PROTOCOL_REVISION
  DEVICE_ADMISSION_CHECK_DEVICE_PATH CheckDevicePath;  // judges one device path
};
static_assert(sizeof(DEVICE_ADMISSION_PROTOCOL) == 16 && offsetof(DEVICE_ADMISSION_PROTOCOL, CheckDevicePath) == 8);

inline constexpr UINT64 DEVICE_ADMISSION_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT32 DEVICE_ADMISSION_REFUSED = 1;

inline constexpr EFI_GUID DEVICE_ADMISSION_PROTOCOL_GUID = Guid("38d65ec3-8f39-4660-b8a6-f36aa3925475");
