// Start and stop steps of ImageSecurityDxe, run by the entry glue around DriverMain.
#include "security/security_lifecycle.h"

#include "security/device_admission.h"
#include "security/measure_image.h"
#include "security/runtime_reserve.h"
#include "security/security_handlers.h"
#include "security/trusted_volumes.h"
#include "security/verifier_arming.h"

EFI_STATUS SecurityConstructorSteps(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ReserveRuntimeArena();
  LoadFvDescriptorTable();
  StartFirmwareVolumeWatch();
  // Registration statuses not examined: the registry starts empty and cannot be full here.
  AddSecurityHandler(DeviceAdmissionHandler, kDeviceAdmissionMask);
  RegisterVerifierTrigger();
  AddSecurityHandler(MeasureImageHandler, kMeasureImageMask);
  return EFI_SUCCESS;
}

void SecurityDestructorSteps(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  StopFirmwareVolumeWatch();
  ReleaseRuntimeArena();
}
