// The device-admission handler: the platform's admission service may refuse a device path.
#pragma once

#include "security/security_handlers.h"

inline constexpr UINT32 kDeviceAdmissionMask = SEC_OP_VERIFY | SEC_OP_CONNECT;

EFI_STATUS DeviceAdmissionHandler(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, void* fileBuffer,
                                  UINTN fileSize, BOOLEAN bootPolicy);
// Forgets the located service (tests start the driver code more than once in one process).
void ResetDeviceAdmission();
