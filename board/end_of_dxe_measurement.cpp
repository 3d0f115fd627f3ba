#include "board/end_of_dxe_measurement.h"

#include "board/end_of_dxe_s3.h"
#include "board/link_controller_security.h"
#include "board/setup_variables.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/pool.h"

void RegisterSecurityConfigurationMeasurement(const UINT8* saSetup, UINTN size) {
  bool downgraded = false;
  const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&kDiscreteControllerHobGuid);
  // Only the enable bytes of entries the HOB really holds are taken; a short HOB counts its
  // missing entries as not fitted.
  if (hob != nullptr) {
    const UINT8* data = static_cast<const UINT8*>(GuidHobData(hob));
    const UINTN dataSize = GuidHobDataSize(hob);
    UINT8 enables[kDiscreteControllerCount] = {0, 0};
    bool anyEnabled = false;
    for (UINTN i = 0; i < kDiscreteControllerCount; ++i) {
      const UINTN at = kDiscreteControllerEntriesOffset + kDiscreteControllerEntrySize * i;
      if (at < dataSize) enables[i] = data[at];
      anyEnabled = anyEnabled || enables[i] == kDiscreteControllerEnabled;
    }
    if (anyEnabled) {
      const UINT8 level = QueryLinkControllerSecurity(enables);
      downgraded = level != kLinkSecurityLevelNone && level != kLinkSecurityLevelFull;
    }
  }

  // A setting the variable does not hold is not taken as "disabled".
  const bool dmaSettingRead = size > kSaSetupDmaProtectionOffset;
  const UINT8 dmaProtection = dmaSettingRead ? saSetup[kSaSetupDmaProtectionOffset] : 1;
  if (dmaProtection != 0 && !downgraded) return;

  auto* context = static_cast<SecurityConfigurationContext*>(PoolAllocZeroed(sizeof(SecurityConfigurationContext)));
  if (context == nullptr) return;
  context->DmaProtection = dmaProtection;
  context->Downgraded = downgraded ? 1 : 0;
  const EFI_STATUS status = gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MeasureSecurityConfiguration,
                                                         context, &EFI_END_OF_DXE_EVENT_GROUP_GUID, &gEndOfDxeEvent);
  if (EFI_ERROR(status)) FreePool(context);
}

VOID EFIAPI MeasureSecurityConfiguration(EFI_EVENT, VOID* context) {
  if (context == nullptr) return;
  // The facts are measured into PCR 7 here once the TPM path is in place.
  FreePool(context);
}
