// Start-up of the platform health assessment table: the events and the status-code listener
// through which the table is built, kept current and finished.
#pragma once

#include "support/uefi/boot_services.h"
#include "support/uefi/status_code.h"

// The status-code router the listener was registered with.
extern EFI_RSC_HANDLER_PROTOCOL* gRscHandler;

// Creates the virtual-address-change event of the error-record reserve, registers the status-code
// listener at TPL_HIGH_LEVEL and, on UEFI 2.0 or later firmware, the ready-to-boot build.
void PhatInitialize();

// The notifications and the listener registered here.
VOID EFIAPI OnPhatVirtualAddressChange(EFI_EVENT event, VOID* context);
VOID EFIAPI OnPhatReadyToBoot(EFI_EVENT event, VOID* context);
EFI_STATUS EFIAPI PhatStatusCodeHandler(EFI_STATUS_CODE_TYPE codeType, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                        EFI_GUID* callerId, EFI_STATUS_CODE_DATA* data);
