// ProvisioningServicesProtocol: installed on a new handle by every accepted request.
#pragma once

#include "support/uefi/provisioning_services_protocol.h"

extern const PROVISIONING_SERVICES_PROTOCOL gProvisioningServices;

BOOLEAN EFIAPI IsServiceAvailable();
BOOLEAN EFIAPI GetRequestValue();
