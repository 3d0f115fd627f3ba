// Main routine of BoardPlatformDxe: progress codes around the entry's inline duties, and the
// registrations of everything that runs later.
#include "board/controller_registers.h"
#include "board/end_of_dxe_measurement.h"
#include "board/end_of_dxe_s3.h"
#include "board/memory_population_prompt.h"
#include "board/mtrr/ready_to_boot_mtrr.h"
#include "board/pci_express_window.h"
#include "board/setup_variables.h"
#include "board/smbios/smbios_records.h"
#include "support/debug_trace.h"
#include "support/frame/entry_point.h"
#include "support/frame/events.h"
#include "support/frame/globals.h"
#include "support/frame/pcd.h"
#include "support/frame/pool.h"
#include "support/uefi/all_drivers_connected.h"

namespace {

constexpr UINT16 kPostCodeBoardEntry = 0x7600;
constexpr UINT16 kPostCodeBoardEntryDone = 0x767F;

EFI_EVENT gMemoryPopulationPromptEvent = nullptr;
void* gMemoryPopulationPromptRegistration = nullptr;
EFI_EVENT gMtrrReadyToBootEvent = nullptr;

// Whether "Setup" could be read with this board's buffer size. The size probe answers that
// without a buffer: a variable that fits would be read, a larger one gives EFI_BUFFER_TOO_SMALL,
// and a missing or unreadable one its own status. So the answer does not depend on pool.
EFI_STATUS ReadSetupStatus() {
  UINTN size = 0;
  EFI_STATUS status = gRuntimeServices->GetVariable(kSetupVariableName, &kSetupVariableGuid, nullptr, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL && size <= kSetupVariableSize) status = EFI_SUCCESS;
  return status;
}

// The prompt runs only when the all-drivers-connected protocol is installed from now on: the
// event is registered but not signalled. Statuses not examined: without the event there is no
// prompt, and the boot goes on.
void RegisterMemoryPopulationPrompt() {
  BOOLEAN invalidPopulation = 0;
  if (EFI_ERROR(PcdGetBool(kPcdInvalidMemoryPopulation, &invalidPopulation)) || !invalidPopulation) return;
  gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MemoryPopulationPrompt, nullptr,
                             &gMemoryPopulationPromptEvent);
  gBootServices->RegisterProtocolNotify(&ALL_DRIVERS_CONNECTED_PROTOCOL_GUID, gMemoryPopulationPromptEvent,
                                        &gMemoryPopulationPromptRegistration);
}

// "SaSetup" is read into a buffer of its own for the decision; a failed read registers nothing.
void SetUpSecurityConfigurationMeasurement() {
  UINT8* saSetup = static_cast<UINT8*>(PoolAllocZeroed(kSaSetupVariableSize));
  if (saSetup == nullptr) return;
  UINTN size = kSaSetupVariableSize;
  if (!EFI_ERROR(gRuntimeServices->GetVariable(kSaSetupVariableName, &kSaSetupVariableGuid, nullptr, &size, saSetup)))
    RegisterSecurityConfigurationMeasurement(saSetup, size);
  FreePool(saSetup);
}

}  // namespace

EFI_STATUS DriverMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ReportPostCode(kPostCodeBoardEntry);
  const EFI_STATUS setupStatus = ReadSetupStatus();

  AdjustSetupVariables();
  RegisterMemoryPopulationPrompt();
  PublishControllerRegisterTable();

  // Registration statuses not examined: a notification that cannot be registered leaves its duty
  // out.
  (void)gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordS3BootScriptFixups, nullptr,
                                     &EFI_END_OF_DXE_EVENT_GROUP_GUID, &gEndOfDxeEvent);
  if (gSystemTable->Hdr.Revision >= EFI_2_00_SYSTEM_TABLE_REVISION)
    (void)OnReadyToBoot(TPL_CALLBACK, OnReadyToBootMtrr, nullptr, &gMtrrReadyToBootEvent);

  // The processor records refer to the cache records by handle: caches first. A cache record
  // that fails stops the cache records only; the processor records name what was published.
  ClearCacheHandleTable();
  (void)PublishCacheRecords();
  (void)PublishProcessorRecords();

  SetUpSecurityConfigurationMeasurement();
  MakePciExpressWindowRuntime();

  ReportPostCode(kPostCodeBoardEntryDone);
  // The core unloads an image whose entry returns an error, and the notifications registered
  // above would then call into freed code. So the entry succeeds, and a "Setup" the board could
  // not read is told on the trace channel instead.
  if (EFI_ERROR(setupStatus)) DebugMessage("BoardPlatformDxe: \"Setup\" read: %r\n", setupStatus);
  return EFI_SUCCESS;
}
