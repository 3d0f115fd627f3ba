// Measurement of security-relevant configuration (DMA protection off, a downgraded link
// controller) into the TPM at the end of DXE.
#pragma once

#include "support/uefi/boot_services.h"

// The notification's context: the two facts measured.
struct SecurityConfigurationContext {
  UINT8 DmaProtection;  // the setup's DMA-protection setting; 0 = disabled
  UINT8 Downgraded;     // 1 = a link controller reports a downgraded security level
};
static_assert(sizeof(SecurityConfigurationContext) == 2);

// The PCR and event type of both facts, and the most event data one measurement carries.
inline constexpr UINT32 kSecurityConfigurationPcr = 7;
inline constexpr UINTN kMaxActionEventData = 1024;

// Decides from the "SaSetup" bytes read (`size` of them) and the link controllers whether there is
// anything to measure, and if so registers the measurement for the end of DXE.
void RegisterSecurityConfigurationMeasurement(const UINT8* saSetup, UINTN size);

// End-of-DXE notification; frees its context.
VOID EFIAPI MeasureSecurityConfiguration(EFI_EVENT event, VOID* context);

// Extends PCR 7 with an EV_EFI_ACTION event whose data is `text` (`length` bytes, no NUL) and
// whose digest is that of `hashData`: through EFI_TCG2_PROTOCOL, else (missing, text too long, or
// an error) through EFI_TCG_PROTOCOL. Returns the status of the last protocol used, the
// LocateProtocol failure when neither exists, EFI_BUFFER_TOO_SMALL for more than 1024 bytes.
EFI_STATUS MeasureAction(const CHAR8* text, UINTN length, const void* hashData, UINTN hashLength);
