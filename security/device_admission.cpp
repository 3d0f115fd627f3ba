// Device admission fails open: only an explicit refusal from the service stops a path.
#include "security/device_admission.h"

#include "support/frame/globals.h"
#include "support/uefi/device_admission.h"

namespace {

DEVICE_ADMISSION_PROTOCOL* gDeviceAdmission = nullptr;

}  // namespace

EFI_STATUS DeviceAdmissionHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, void*, UINTN, BOOLEAN) {
  if (file == nullptr) return EFI_SUCCESS;
  if (gDeviceAdmission == nullptr) {
    void* protocol = nullptr;
    // Not there yet: admit, and look again on the next call.
    if (EFI_ERROR(gBootServices->LocateProtocol(&DEVICE_ADMISSION_PROTOCOL_GUID, nullptr, &protocol)) ||
        protocol == nullptr)
      return EFI_SUCCESS;
    gDeviceAdmission = static_cast<DEVICE_ADMISSION_PROTOCOL*>(protocol);
  }
  UINT32 decision = 0;
  const EFI_STATUS status = gDeviceAdmission->CheckDevicePath(gDeviceAdmission, file, &decision);
  return status == EFI_SUCCESS && decision == DEVICE_ADMISSION_REFUSED ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

void ResetDeviceAdmission() { gDeviceAdmission = nullptr; }
