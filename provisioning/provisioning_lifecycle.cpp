#include "provisioning/provisioning_lifecycle.h"

EFI_EVENT gProvisioningConstructorEvent = nullptr;

EFI_STATUS ProvisioningConstructorStep(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
