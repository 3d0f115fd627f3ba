// Puts the image security driver's globals back to their load-time state, so that a test or a
// benchmark can start the driver code more than once in one process.
#pragma once

#include "security/deferred_images.h"
#include "security/device_admission.h"
#include "security/measure_image.h"
#include "security/runtime_reserve.h"
#include "security/security_handlers.h"
#include "security/secure_boot_verify.h"
#include "security/security_protocols.h"
#include "security/trusted_volumes.h"
#include "security/verifier_arming.h"

namespace sectest {

inline void ResetDriverState() {
  UnregisterVerifierTrigger();
  ResetSecurityHandlers();
  ResetTrustedVolumes();
  ResetDeferredImages();
  ResetDeviceAdmission();
  ReleaseRuntimeArena();
  ResetSecurityProtocols();
  ResetSecureBootVerify();
  ResetMeasureImage();
}

}  // namespace sectest
