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

// Decides from the "SaSetup" bytes read (`size` of them) and the link controllers whether there is
// anything to measure, and if so registers the measurement for the end of DXE.
void RegisterSecurityConfigurationMeasurement(const UINT8* saSetup, UINTN size);

// End-of-DXE notification; frees its context.
VOID EFIAPI MeasureSecurityConfiguration(EFI_EVENT event, VOID* context);
