// Start and stop steps of ImageSecurityDxe, run by the entry glue around DriverMain.
#include "security/security_lifecycle.h"

#include "security/device_admission.h"
#include "security/measure_image.h"
#include "security/runtime_reserve.h"
#include "security/security_handlers.h"
#include "security/trusted_volumes.h"
#include "security/verifier_arming.h"

EFI_STATUS SecurityConstructorSteps(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  ReserveRuntimeArena();
  LoadFvDescriptorTable();
  StartFirmwareVolumeWatch();
  // The first registration grows the empty registry and so can fail for want of pool. A registry
  // without its admission or measurement handler must never answer the core: the driver stops
  // before it installs the security protocols, with every registration of its own undone, and
  // the core does not reach the boot manager without them.
  EFI_STATUS status = AddSecurityHandler(DeviceAdmissionHandler, kDeviceAdmissionMask);
  if (!EFI_ERROR(status)) {
    RegisterVerifierTrigger();
    status = AddSecurityHandler(MeasureImageHandler, kMeasureImageMask);
  }
  if (EFI_ERROR(status)) SecurityDestructorSteps(imageHandle, systemTable);
  return status;
}

void SecurityDestructorSteps(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  UnregisterVerifierTrigger();
  StopFirmwareVolumeWatch();
  ResetSecurityHandlers();
  ReleaseRuntimeArena();
}
