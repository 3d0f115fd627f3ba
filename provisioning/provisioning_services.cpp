// The services the provisioning application reaches through ProvisioningServicesProtocol.
#include "provisioning/provisioning_services.h"

#include "provisioning/console_input.h"
#include "provisioning/display_mode.h"
#include "provisioning/provisioning_request.h"

namespace {
// Fills the protocol table with thin members: availability is a constant, the request value is
// read from the shared global at call time, and the console and display members return the status
// of the routine they forward to.
EFI_STATUS EFIAPI RestoreConsoleInputMember() { return RestoreConsoleInput(); }
EFI_STATUS EFIAPI DisableConsoleInputMember() { return DisableConsoleInput(); }
EFI_STATUS EFIAPI SetProvisioningDisplayMember() { return SetProvisioningDisplay(); }
}  // namespace

BOOLEAN EFIAPI IsServiceAvailable() { return kTrue; }

// Only bit 0 counts: 3 gives true, 2 gives false.
BOOLEAN EFIAPI GetRequestValue() { return (gProvisioningRequestValue & 0x01) != 0 ? kTrue : kFalse; }

const PROVISIONING_SERVICES_PROTOCOL gProvisioningServices = {
    PROVISIONING_SERVICES_PROTOCOL_REVISION,
    IsServiceAvailable,
    GetRequestValue,
    RestoreConsoleInputMember,
    DisableConsoleInputMember,
    SetProvisioningDisplayMember,
};
