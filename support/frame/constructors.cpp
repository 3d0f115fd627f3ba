#include "support/frame/constructors.h"

#include "support/frame/configuration_table.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/pcd.h"
#include "support/frame/pm_timer.h"
#include "support/hw.h"
#include "support/trace_channel.h"

void WaitPmTimerSettle() {
  const bool interruptsWereOn = (ReadFlags() & kFlagsInterruptEnable) != 0;
  InterruptsOff();
  // Until the timer has advanced at least 364 ticks (the wait ends one tick past its count);
  // a stopped timer has nothing to settle, and the entry goes on.
  (void)WaitPmTimerTicks(kPmTimerSettleTicks - 1);
  if (interruptsWereOn) InterruptsOn();
}

static EFI_STATUS LookUpDxeServices() {
  void* table = nullptr;
  const EFI_STATUS status = FindConfigurationTable(&EFI_DXE_SERVICES_TABLE_GUID, &table);
  gDxeServices = static_cast<EFI_DXE_SERVICES*>(table);
  return EFI_ERROR(status) ? status : (table == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS);
}

EFI_STATUS RunConstructors(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable, const DriverConstructors& driver) {
  if (systemTable == nullptr || systemTable->BootServices == nullptr || systemTable->RuntimeServices == nullptr)
    return EFI_INVALID_PARAMETER;
  gImageHandle = imageHandle;
  gSystemTable = systemTable;
  gBootServices = systemTable->BootServices;
  gRuntimeServices = systemTable->RuntimeServices;

  // An image is entered once; the caches start empty for this entry.
  ResetHobListCache();
  ResetPcdCaches();
  ResetTraceChannelCache();
  if (LocateHobList() == nullptr) return EFI_NOT_FOUND;
  if (FindGuidHob(&kPmTimerSettledHobGuid) == nullptr) WaitPmTimerSettle();

  // A driver's steps register notifications, and an entry that fails after them would leave
  // them pointing into an image the core unloads. So a missing DXE services table fails the entry
  // before the steps in either order; only the global is set after them when the driver asks.
  EFI_STATUS status = LookUpDxeServices();
  if (EFI_ERROR(status)) return status;
  if (driver.dxeServicesLookup == DxeServicesLookup::AfterDriverSteps) gDxeServices = nullptr;
  if (driver.steps != nullptr) {
    status = driver.steps(imageHandle, systemTable);
    if (EFI_ERROR(status)) return status;
  }
  if (driver.dxeServicesLookup == DxeServicesLookup::AfterDriverSteps) status = LookUpDxeServices();
  return status;
}
