// RuleBreakerDxe: a test driver that breaks one rule of the core's rule table on purpose, for the
// scenario tests that check the core finds exactly that rule. The board chooses the rule with the
// variable "RuleToBreak" (the rule's id as ASCII, without a terminator). Built as a host module
// and as a PE32+ image, like the product drivers, but it uses nothing of their support library.
#include "support/uefi/guid.h"
#include "support/uefi/mp_services.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/smbios.h"
#include "support/uefi/security_arch.h"
#include "support/uefi/status_code.h"
#include "support/uefi/system_table.h"

namespace {

constexpr EFI_GUID kRuleBreakerGuid = Guid("3b8e9b71-52c4-4f5e-9d0a-6c1f2e7a4d90");
constexpr CHAR16 kRuleVariable[] = u"RuleToBreak";
constexpr UINTN kBufferSize = 32;

EFI_BOOT_SERVICES* gBs;
EFI_RUNTIME_SERVICES* gRt;
EFI_HANDLE gImage;
EFI_RSC_HANDLER_PROTOCOL* gRouter;
int gStaleTimes;  // ExitBootServices attempts whose key this driver makes stale

bool Is(const char* rule, const char* text, UINTN size) {
  UINTN i = 0;
  for (; rule[i] != 0; ++i)
    if (i >= size || rule[i] != text[i]) return false;
  return i == size;
}

// Returns at a TPL above the one it was entered at.
VOID EFIAPI LeaveRaised(EFI_EVENT, VOID*) { gBs->RaiseTPL(TPL_NOTIFY); }

// An exit-boot-services notification that allocates (and frees again).
VOID EFIAPI AllocateAtExit(EFI_EVENT, VOID*) {
  VOID* buffer = nullptr;
  if (!EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, kBufferSize, &buffer))) gBs->FreePool(buffer);
}

// A status-code listener that changes the memory map at the ExitBootServices progress code: the
// loader's key is stale by the time ExitBootServices checks it.
EFI_STATUS EFIAPI ChangeMapAtExit(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE value, UINT32, EFI_GUID*,
                                  EFI_STATUS_CODE_DATA*) {
  if (value != kExitBootServicesProgressCode || gStaleTimes == 0) return EFI_SUCCESS;
  --gStaleTimes;
  EFI_PHYSICAL_ADDRESS page = 0;
  // Pages of the OS's: left allocated, as a driver that hands memory to the OS does.
  gBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page);
  return EFI_SUCCESS;
}

EFI_STATUS BreakAtExit(int staleTimes) {
  gStaleTimes = staleTimes;
  EFI_STATUS status = gBs->LocateProtocol(&EFI_RSC_HANDLER_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&gRouter));
  if (EFI_ERROR(status)) return status;
  return gRouter->Register(ChangeMapAtExit, TPL_CALLBACK);  // where allocating is allowed
}

// ---- Lifetime between agents, what the OS finds, and the rules of the other services ----

EFI_EVENT gSelfClosing;
constexpr CHAR16 kBootOnlyVariable[] = u"RuleBreakerBootOnly";
constexpr UINTN kSmbiosEntrySize = 0x1F;  // a 32-bit SMBIOS entry point
enum class AfterExit { kNothing, kBootService, kBootOnlyVariable };
AfterExit gAfterExit = AfterExit::kNothing;

VOID EFIAPI Nothing(EFI_EVENT, VOID*) {}

// Signalled again while it runs, then closed: the queued second notification is lost.
VOID EFIAPI CloseWhileSignalled(EFI_EVENT event, VOID*) {
  if (event != gSelfClosing) return;
  gSelfClosing = nullptr;
  gBs->SignalEvent(event);
  gBs->CloseEvent(event);
}

// Runs inside SetVirtualAddressMap, after ExitBootServices.
VOID EFIAPI AtAddressChange(EFI_EVENT, VOID*) {
  if (gAfterExit == AfterExit::kBootService) {
    VOID* buffer = nullptr;
    gBs->AllocatePool(EfiBootServicesData, kBufferSize, &buffer);  // the cached table: boot services are gone
  }
  if (gAfterExit == AfterExit::kBootOnlyVariable) {
    const UINT8 value = 1;
    gRt->SetVariable(kBootOnlyVariable, &kRuleBreakerGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                     sizeof value, &value);
  }
}

VOID EFIAPI BootServiceOnAp(VOID*) { gBs->Stall(1); }

// A table in pool of `type` under `guid`, zeroed.
EFI_STATUS InstallTable(const EFI_GUID& guid, EFI_MEMORY_TYPE type, UINTN size) {
  VOID* table = nullptr;
  EFI_STATUS status = gBs->AllocatePool(type, size, &table);
  if (EFI_ERROR(status)) return status;
  gBs->SetMem(table, size, 0);
  status = gBs->InstallConfigurationTable(&guid, table);
  if (EFI_ERROR(status)) gBs->FreePool(table);
  return status;
}

// True when `rule` is one of this block's; `*status` is what the entry returns.
bool BreakMore(const char* rule, UINTN size, EFI_STATUS* status) {
  EFI_EVENT event = nullptr;
  *status = EFI_SUCCESS;
  if (Is("close-queued-event", rule, size)) {
    *status = gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseWhileSignalled, nullptr, &gSelfClosing);
    if (!EFI_ERROR(*status)) gBs->SignalEvent(gSelfClosing);
    return true;
  }
  if (Is("foreign-free", rule, size)) {
    // The board left another driver's buffer's address in the variable.
    UINT64 address = 0;
    UINTN dataSize = sizeof address;
    *status = gRt->GetVariable(u"ForeignBuffer", &kRuleBreakerGuid, nullptr, &dataSize, &address);
    if (!EFI_ERROR(*status)) gBs->FreePool(reinterpret_cast<VOID*>(address));
    return true;
  }
  if (Is("runtime-event-boot-memory", rule, size)) {
    *status = gBs->CreateEvent(EVT_RUNTIME | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &event);
    return true;
  }
  if (Is("address-change-boot-memory", rule, size) || Is("boot-service-after-exit", rule, size) ||
      Is("runtime-variable-write", rule, size)) {
    gAfterExit = Is("boot-service-after-exit", rule, size)  ? AfterExit::kBootService
                 : Is("runtime-variable-write", rule, size) ? AfterExit::kBootOnlyVariable
                                                            : AfterExit::kNothing;
    *status = gBs->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, AtAddressChange, nullptr, &event);
    return true;
  }
  if (Is("os-table-boot-memory", rule, size)) {
    *status = InstallTable(SMBIOS_TABLE_GUID, EfiBootServicesData, kSmbiosEntrySize);
    return true;
  }
  if (Is("config-table-boot-memory", rule, size)) {
    *status = InstallTable(kRuleBreakerGuid, EfiBootServicesData, kBufferSize);
    return true;
  }
  if (Is("wait-never-signalled", rule, size)) {
    *status = gBs->CreateEvent(EFI_EVENT_TYPE{0}, TPL_APPLICATION, nullptr, nullptr, &event);
    if (EFI_ERROR(*status)) return true;
    UINTN index = 0;
    gBs->WaitForEvent(1, &event, &index);  // nobody signals a plain event
    gBs->CloseEvent(event);
    return true;
  }
  if (Is("duplicate-install", rule, size)) {
    EFI_HANDLE handle = nullptr;
    *status = gBs->InstallProtocolInterface(&handle, &kRuleBreakerGuid, EFI_NATIVE_INTERFACE, &gBs);
    if (EFI_ERROR(*status)) return true;
    gBs->InstallProtocolInterface(&handle, &kRuleBreakerGuid, EFI_NATIVE_INTERFACE, &gRt);  // already there
    *status = gBs->UninstallProtocolInterface(handle, &kRuleBreakerGuid, &gBs);
    return true;
  }
  if (Is("ap-boot-service", rule, size)) {
    EFI_MP_SERVICES_PROTOCOL* mp = nullptr;
    *status = gBs->LocateProtocol(&EFI_MP_SERVICES_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&mp));
    if (!EFI_ERROR(*status)) mp->StartupThisAP(mp, BootServiceOnAp, 1, nullptr, 0, nullptr, nullptr);
    *status = EFI_SUCCESS;
    return true;
  }
  if (Is("unimplemented", rule, size)) {
    BOOLEAN enabled = 0, pending = 0;
    EFI_TIME time{};
    gRt->GetWakeupTime(&enabled, &pending, &time);
    return true;
  }
  if (Is("bad-free-on-failure", rule, size)) {
    // A sloppy error path: the buffer is freed whether or not the allocation gave one.
    VOID* buffer = nullptr;
    gBs->AllocatePool(EfiBootServicesData, kBufferSize, &buffer);
    gBs->FreePool(buffer);
    return true;
  }
  if (Is("unloaded-image-call", rule, size)) {
    // Left registered when the entry fails: the core unloads the image, the group still calls it.
    *status =
        gBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event);
    if (!EFI_ERROR(*status)) *status = EFI_ABORTED;
    return true;
  }
  return false;
}

// Rules whose breaking needs the board's own security protocols, not this driver's stand-in:
// the entry fails (the stand-in would go with the image), or there is to be none.
bool WithoutStandIn(const char* rule, UINTN size) {
  return Is("unloaded-image-call", rule, size) || Is("required-arch-protocols", rule, size);
}
// ---- The virtual address change ----
// The driver takes GetTime over with a clock of its own in runtime pool, found through gClock;
// its virtual-address-change notification converts gClock, or forgets to. A buffer of
// boot-services pool is touched from the notification or from the runtime GetTime, as the case
// asks: the OS reclaims that memory.
struct Clock {
  EFI_TIME time;
};
Clock* gClock;
volatile UINT8* gScratch;
bool gConvert, gTouchInNotification, gTouchAtRuntime;

EFI_STATUS EFIAPI ClockGetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES*) {
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  if (gTouchAtRuntime) gScratch[0] = gScratch[0] + 1;
  *time = gClock->time;
  return EFI_SUCCESS;
}

VOID EFIAPI ClockVirtualAddressChange(EFI_EVENT, VOID*) {
  if (gTouchInNotification) gScratch[0] = gScratch[0] + 1;
  if (gConvert) gRt->ConvertPointer(0, reinterpret_cast<VOID**>(&gClock));
}

EFI_STATUS BreakAtVirtualAddressChange(bool convert, bool touchInNotification, bool touchAtRuntime) {
  gConvert = convert;
  gTouchInNotification = touchInNotification;
  gTouchAtRuntime = touchAtRuntime;
  VOID* clock = nullptr;
  VOID* scratch = nullptr;
  EFI_STATUS status = gBs->AllocatePool(EfiRuntimeServicesData, sizeof(Clock), &clock);
  if (EFI_ERROR(status)) return status;
  status = gBs->AllocatePool(EfiBootServicesData, kBufferSize, &scratch);
  if (EFI_ERROR(status)) {
    gBs->FreePool(clock);
    return status;
  }
  gClock = static_cast<Clock*>(clock);
  gClock->time = EFI_TIME{2030, 6, 15, 12, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  gScratch = static_cast<UINT8*>(scratch);
  gScratch[0] = 0;
  EFI_EVENT event = nullptr;
  status = gBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ClockVirtualAddressChange, nullptr,
                              &EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE, &event);
  if (EFI_ERROR(status)) {
    gBs->FreePool(scratch);
    gBs->FreePool(clock);
    return status;
  }
  gRt->GetTime = ClockGetTime;
  gRt->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  gBs->CalculateCrc32(gRt, gRt->Hdr.HeaderSize, &crc);
  gRt->Hdr.CRC32 = crc;
  return EFI_SUCCESS;
}
// ---- end of the virtual address change ----

EFI_STATUS Break(const char* rule, UINTN size) {
  VOID* buffer = nullptr;
  EFI_EVENT event = nullptr;
  if (Is("tpl-limit", rule, size)) {
    const EFI_TPL old = gBs->RaiseTPL(TPL_HIGH_LEVEL);
    EFI_STATUS status = gBs->AllocatePool(EfiBootServicesData, kBufferSize, &buffer);
    gBs->RestoreTPL(old);
    if (!EFI_ERROR(status)) gBs->FreePool(buffer);
    return EFI_SUCCESS;
  }
  if (Is("runtime-tpl-limit", rule, size)) {
    const EFI_TPL old = gBs->RaiseTPL(TPL_NOTIFY);
    UINTN none = 0;
    gRt->GetVariable(kRuleVariable, &kRuleBreakerGuid, nullptr, &none, nullptr);  // above TPL_CALLBACK
    gBs->RestoreTPL(old);
    return EFI_SUCCESS;
  }
  if (Is("raise-tpl", rule, size)) {
    const EFI_TPL old = gBs->RaiseTPL(TPL_CALLBACK);
    gBs->RaiseTPL(TPL_APPLICATION);  // below the current TPL
    gBs->RestoreTPL(old);
    return EFI_SUCCESS;
  }
  if (Is("restore-tpl", rule, size)) {
    gBs->RestoreTPL(TPL_NOTIFY);  // never raised: above the current TPL
    return EFI_SUCCESS;
  }
  if (Is("tpl-left-raised", rule, size)) {
    EFI_STATUS status = gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LeaveRaised, nullptr, &event);
    if (EFI_ERROR(status)) return status;
    gBs->SignalEvent(event);
    gBs->CloseEvent(event);
    return EFI_SUCCESS;
  }
  if (Is("closed-event", rule, size)) {
    EFI_STATUS status = gBs->CreateEvent(EFI_EVENT_TYPE{0}, TPL_APPLICATION, nullptr, nullptr, &event);
    if (EFI_ERROR(status)) return status;
    gBs->CloseEvent(event);
    gBs->SignalEvent(event);  // closed
    return EFI_SUCCESS;
  }
  if (Is("wrong-free-call", rule, size)) {
    EFI_PHYSICAL_ADDRESS page = 0;
    EFI_STATUS status = gBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page);
    if (EFI_ERROR(status)) return status;
    gBs->FreePool(reinterpret_cast<VOID*>(page));  // pages, not pool
    gBs->FreePages(page, 1);
    return EFI_SUCCESS;
  }
  if (Is("bad-free", rule, size)) {
    EFI_STATUS status = gBs->AllocatePool(EfiBootServicesData, kBufferSize, &buffer);
    if (EFI_ERROR(status)) return status;
    gBs->FreePool(buffer);
    gBs->FreePool(buffer);  // twice
    return EFI_SUCCESS;
  }
  if (Is("uninstall-held-interface", rule, size)) {
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = gBs->InstallProtocolInterface(&handle, &kRuleBreakerGuid, EFI_NATIVE_INTERFACE, &gBs);
    if (EFI_ERROR(status)) return status;
    VOID* interface = nullptr;
    gBs->OpenProtocol(handle, &kRuleBreakerGuid, &interface, gImage, handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
    gBs->UninstallProtocolInterface(handle, &kRuleBreakerGuid, &gBs);  // still open BY_DRIVER
    gBs->CloseProtocol(handle, &kRuleBreakerGuid, gImage, handle);
    return gBs->UninstallProtocolInterface(handle, &kRuleBreakerGuid, &gBs);
  }
  if (Is("exit-boot-services-notify", rule, size))
    return gBs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, AllocateAtExit, nullptr, &event);
  if (Is("exit-boot-services-retry", rule, size)) return BreakAtExit(1);
  if (Is("exit-boot-services-failed", rule, size)) return BreakAtExit(2);
  // The virtual address change.
  if (Is("unconverted-pointer", rule, size)) return BreakAtVirtualAddressChange(false, false, false);
  if (Is("converted-pointer", rule, size)) return BreakAtVirtualAddressChange(true, false, false);
  if (Is("boot-services-memory-after-exit", rule, size)) return BreakAtVirtualAddressChange(true, true, false);
  if (Is("boot-services-memory-reclaimed", rule, size)) return BreakAtVirtualAddressChange(true, false, true);
  if (EFI_STATUS status; BreakMore(rule, size, &status)) return status;
  return EFI_SUCCESS;  // no rule named (or required-arch-protocols): a driver that breaks none
}

// The driver boots alone, so it stands in for the image security driver as well: a core hands over
// to the boot manager only with both security architectural protocols, and these admit every
// image and connection.
EFI_STATUS EFIAPI AdmitByState(const EFI_SECURITY_ARCH_PROTOCOL*, UINT32, const EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AdmitFile(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN,
                            BOOLEAN) {
  return EFI_SUCCESS;
}
EFI_SECURITY_ARCH_PROTOCOL gAdmitAll = {AdmitByState};
EFI_SECURITY2_ARCH_PROTOCOL gAdmitAll2 = {AdmitFile};

EFI_STATUS InstallSecurityStandIn() {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      gBs->InstallProtocolInterface(&handle, &EFI_SECURITY_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gAdmitAll);
  if (EFI_ERROR(status)) return status;
  status = gBs->InstallProtocolInterface(&handle, &EFI_SECURITY2_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gAdmitAll2);
  // The entry fails and the image goes: nothing of it may stay installed.
  if (EFI_ERROR(status)) (void)gBs->UninstallProtocolInterface(handle, &EFI_SECURITY_ARCH_PROTOCOL_GUID, &gAdmitAll);
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI EntryPoint(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  gImage = image;
  gBs = st->BootServices;
  gRt = st->RuntimeServices;
  char rule[kBufferSize];
  UINTN size = sizeof rule;
  EFI_VARIABLE_ATTRIBUTES attributes{};
  EFI_STATUS status = st->RuntimeServices->GetVariable(kRuleVariable, &kRuleBreakerGuid, &attributes, &size, rule);
  if (EFI_ERROR(status)) size = 0;
  if (!WithoutStandIn(rule, size))
    if (status = InstallSecurityStandIn(); EFI_ERROR(status)) return status;
  return size == 0 ? EFI_SUCCESS : Break(rule, size);
}
