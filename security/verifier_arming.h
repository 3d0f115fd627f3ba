// Arming of Secure Boot verification when the platform installs VerifierTriggerProtocol.
#pragma once

#include "support/uefi/boot_services.h"

// Creates the trigger event and registers it for installations of the trigger protocol. It is
// not signalled now: a trigger installed before the driver started never arms verification.
void RegisterVerifierTrigger();
// Closes the trigger event: the stop steps of a driver that did not start.
void UnregisterVerifierTrigger();
// The trigger's notification: reads the settings and registers the verification handler.
VOID EFIAPI ArmSecureBootVerification(EFI_EVENT event, VOID* context);
