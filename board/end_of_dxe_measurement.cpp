#include "board/end_of_dxe_measurement.h"

#include "board/end_of_dxe_s3.h"
#include "board/link_controller_security.h"
#include "board/setup_variables.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/uefi/tcg.h"
#include "support/uefi/tcg2.h"

namespace {

// Measured without the terminating null, hence the sizeof minus 1 at the calls: 23 bytes here and
// 33 for the text below.
constexpr CHAR8 kDmaProtectionDisabled[] = "DMA Protection Disabled";
constexpr CHAR8 kSecurityLevelDowngraded[] = "Security Level is Downgraded to 0";

// One event at a time, either as an EFI_TCG2_EVENT or as a TCG_PCR_EVENT: the larger header
// (32 bytes) and at most 1024 bytes of data.
alignas(8) UINT8 gMeasurementEvent[TCG_PCR_EVENT_HEADER_SIZE + kMaxActionEventData];
static_assert(sizeof(gMeasurementEvent) >= 1056 && EFI_TCG2_EVENT_DATA_OFFSET + kMaxActionEventData <= 1056);

EFI_STATUS MeasureThroughTcg2(const CHAR8* text, UINTN length, const void* hashData, UINTN hashLength) {
  void* interface = nullptr;
  const EFI_STATUS located = gBootServices->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface);
  if (EFI_ERROR(located) || interface == nullptr) return EFI_ERROR(located) ? located : EFI_NOT_FOUND;
  if (length > kMaxActionEventData) return EFI_BUFFER_TOO_SMALL;
  auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(interface);
  auto* event = reinterpret_cast<EFI_TCG2_EVENT*>(gMeasurementEvent);
  event->Size = static_cast<UINT32>(EFI_TCG2_EVENT_DATA_OFFSET + length);
  event->Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
  event->Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
  event->Header.PCRIndex = kSecurityConfigurationPcr;
  event->Header.EventType = EV_EFI_ACTION;
  CopyBytes(gMeasurementEvent + EFI_TCG2_EVENT_DATA_OFFSET, text, length);
  return tcg2->HashLogExtendEvent(tcg2, EFI_TCG2_EXTEND_FLAGS{0}, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(hashData),
                                  hashLength, event);
}

}  // namespace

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
      // One byte is read per entry, so its own offset lying inside the data is a sufficient bound.
      if (at < dataSize) enables[i] = data[at];
      anyEnabled = anyEnabled || enables[i] == kDiscreteControllerEnabled;
    }
    // The controller is queried only when at least one entry is enabled; otherwise downgraded
    // stays false.
    if (anyEnabled) {
      const UINT8 level = QueryLinkControllerSecurity(enables);
      // Only a level that is neither none nor full counts as downgraded.
      downgraded = level != kLinkSecurityLevelNone && level != kLinkSecurityLevelFull;
    }
  }

  // A setting the variable does not hold is not taken as "disabled".
  const bool dmaSettingRead = size > kSaSetupDmaProtectionOffset;
  const UINT8 dmaProtection = dmaSettingRead ? saSetup[kSaSetupDmaProtectionOffset] : 1;
  if (dmaProtection != 0 && !downgraded) return;

  // The caller frees saSetup as soon as this function returns, so the facts are copied into a
  // block that lasts until the event fires.
  auto* context = static_cast<SecurityConfigurationContext*>(PoolAllocZeroed(sizeof(SecurityConfigurationContext)));
  if (context == nullptr) return;
  context->DmaProtection = dmaProtection;
  context->Downgraded = downgraded ? 1 : 0;
  const EFI_STATUS status = gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MeasureSecurityConfiguration,
                                                         context, &EFI_END_OF_DXE_EVENT_GROUP_GUID, &gEndOfDxeEvent);
  // Without an event no notification will ever free the block, so it is released here.
  if (EFI_ERROR(status)) FreePool(context);
}

VOID EFIAPI MeasureSecurityConfiguration(EFI_EVENT, VOID* context) {
  if (context == nullptr) return;
  const auto* facts = static_cast<const SecurityConfigurationContext*>(context);
  // Statuses not examined: a fact the TPM did not take leaves the log without it, and the boot
  // goes on. The end-of-DXE group is signalled once, so the event is left open.
  if (facts->DmaProtection == 0)
    MeasureAction(kDmaProtectionDisabled, sizeof kDmaProtectionDisabled - 1, kDmaProtectionDisabled,
                  sizeof kDmaProtectionDisabled - 1);
  // Independent of the test above: with both facts present, two events are logged, DMA protection
  // first.
  if (facts->Downgraded == 1)
    MeasureAction(kSecurityLevelDowngraded, sizeof kSecurityLevelDowngraded - 1, kSecurityLevelDowngraded,
                  sizeof kSecurityLevelDowngraded - 1);
  // The notification owns the block and releases it after its single run.
  FreePool(context);
}

EFI_STATUS MeasureAction(const CHAR8* text, UINTN length, const void* hashData, UINTN hashLength) {
  const EFI_STATUS tcg2Status = MeasureThroughTcg2(text, length, hashData, hashLength);
  // Any TCG2 failure leads to the older protocol, not just a missing one. Text over the size limit
  // is refused on both routes.
  if (!EFI_ERROR(tcg2Status)) return tcg2Status;

  void* interface = nullptr;
  const EFI_STATUS located = gBootServices->LocateProtocol(&EFI_TCG_PROTOCOL_GUID, nullptr, &interface);
  if (EFI_ERROR(located)) return located;
  if (interface == nullptr) return EFI_NOT_FOUND;
  auto* tcg = static_cast<EFI_TCG_PROTOCOL*>(interface);
  auto* event = reinterpret_cast<TCG_PCR_EVENT*>(gMeasurementEvent);
  event->PCRIndex = kSecurityConfigurationPcr;
  event->EventType = EV_EFI_ACTION;
  event->EventSize = static_cast<UINT32>(length);
  if (length > kMaxActionEventData) return EFI_BUFFER_TOO_SMALL;
  CopyBytes(gMeasurementEvent + TCG_PCR_EVENT_HEADER_SIZE, text, length);
  UINT32 eventNumber = 0;
  EFI_PHYSICAL_ADDRESS lastEntry = 0;
  // This route names SHA-1 as its hash; the event number and last log entry are required outputs
  // that nobody uses.
  return tcg->HashLogExtendEvent(tcg, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(hashData), hashLength, TPM_ALG_SHA, event,
                                 &eventNumber, &lastEntry);
}
