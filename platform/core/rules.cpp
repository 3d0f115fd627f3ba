// The table of rules. The sources name UEFI 2.10 and PI 1.8 (volume 2: the DXE core interface)
// by section.
#include "platform/core/rules.h"

#include <array>

namespace emu {
namespace {

using enum RuleClass;

constexpr std::array kRules{
    Rule{RuleId::kTplLimit, "tpl-limit", "UEFI 2.10 section 7.1, table 7-3 (TPL Restrictions)", kFault,
         "a boot service called above the highest TPL the table allows for it"},
    Rule{RuleId::kRuntimeTplLimit, "runtime-tpl-limit", "UEFI 2.10 section 7.1, table 7-3 (TPL Restrictions)", kFault,
         "a variable or time service called above TPL_CALLBACK while boot services run"},
    Rule{RuleId::kRaiseTpl, "raise-tpl", "UEFI 2.10 section 7.1, RaiseTPL()", kFault,
         "RaiseTPL to a TPL below the current one or above TPL_HIGH_LEVEL"},
    Rule{RuleId::kRestoreTpl, "restore-tpl", "UEFI 2.10 section 7.1, RestoreTPL()", kFault,
         "RestoreTPL to a TPL above the current one (not the value RaiseTPL returned)"},
    Rule{RuleId::kTplLeftRaised, "tpl-left-raised", "UEFI 2.10 section 7.1, RaiseTPL() and CreateEvent()", kFault,
         "an entry point or notification function returned at a TPL other than the one it was entered at"},
    Rule{RuleId::kBootServiceAfterExit, "boot-service-after-exit", "UEFI 2.10 section 7.4, ExitBootServices()", kFault,
         "a boot service called after ExitBootServices succeeded"},
    Rule{RuleId::kExitBootServicesRetry, "exit-boot-services-retry", "UEFI 2.10 section 7.4, ExitBootServices()",
         kWarning,
         "the memory map changed between the loader's GetMemoryMap and ExitBootServices: the key was stale and "
         "the loader had to get the map again (common loaders retry once)"},
    Rule{RuleId::kExitBootServicesFailed, "exit-boot-services-failed", "UEFI 2.10 section 7.4, ExitBootServices()",
         kFault,
         "the memory map changed again before the loader's retry: a second stale key ends the boot as a loader "
         "gives up"},
    Rule{RuleId::kExitBootServicesNotify, "exit-boot-services-notify",
         "UEFI 2.10 section 7.1, CreateEvent() (EVT_SIGNAL_EXIT_BOOT_SERVICES), and section 7.4, ExitBootServices()",
         kFault,
         "an exit-boot-services notification, or code reached from the status code ExitBootServices reports, used a "
         "memory allocation service or another boot service that can change the memory map or needs timers"},
    Rule{RuleId::kBadFree, "bad-free", "UEFI 2.10 section 7.2, FreePages() and FreePool()", kFault,
         "memory freed that was not allocated, or freed twice"},
    Rule{RuleId::kWrongFreeCall, "wrong-free-call", "UEFI 2.10 section 7.2, FreePages() and FreePool()", kFault,
         "pool freed with FreePages, or pages freed with FreePool"},
    Rule{RuleId::kUnloadedImageCall, "unloaded-image-call", "UEFI 2.10 section 7.4, Exit() and UnloadImage()", kFault,
         "a notification or status-code listener of an image whose entry point failed (the core unloaded it)"},
    Rule{
        RuleId::kUninstallHeldInterface, "uninstall-held-interface",
        "UEFI 2.10 section 7.3, UninstallProtocolInterface()", kFault,
        "a protocol interface uninstalled while an agent still has it open BY_DRIVER or EXCLUSIVE (EFI_ACCESS_DENIED)"},
    Rule{RuleId::kClosedEvent, "closed-event", "UEFI 2.10 section 7.1, CloseEvent() and SignalEvent()", kFault,
         "an event closed or signalled that is not open (closed already, or never created)"},
    // Lifetime of events and memory between agents.
    Rule{RuleId::kCloseQueuedEvent, "close-queued-event", "UEFI 2.10 section 7.1, CloseEvent() and SignalEvent()",
         kWarning,
         "an event closed inside its own notification function while it was signalled again and its notification "
         "queued: that signal is lost (the document lets a notification close its own event; the signaller still "
         "waits for the second notification)"},
    Rule{RuleId::kForeignFree, "foreign-free", "UEFI 2.10 section 7.2, FreePages() and FreePool()", kWarning,
         "pool or pages of another driver freed: allowed when that driver's protocol hands the buffer over to its "
         "caller, otherwise the owner may still use it (what the core and other components allocate for a caller "
         "is the caller's)"},
    Rule{RuleId::kWaitNeverSignalled, "wait-never-signalled", "UEFI 2.10 section 7.1, WaitForEvent()", kFault,
         "WaitForEvent on events none of which can become signalled: the caller waits for ever"},
    Rule{RuleId::kDuplicateInstall, "duplicate-install", "UEFI 2.10 section 7.3, InstallProtocolInterface()", kFault,
         "a protocol interface installed on a handle that already has that protocol"},
    // What the operating system finds after ExitBootServices. Boot-services code and data are
    // the OS's to reclaim from then on; common operating systems do it after SetVirtualAddressMap.
    Rule{RuleId::kRuntimeEventBootMemory, "runtime-event-boot-memory",
         "UEFI 2.10 section 7.1, CreateEvent() (EVT_RUNTIME)", kFault,
         "an EVT_RUNTIME event whose notification function or context lies in boot-services code or data: an event "
         "signalled after ExitBootServices needs its notification function and data in runtime memory"},
    Rule{RuleId::kAddressChangeBootMemory, "address-change-boot-memory",
         "UEFI 2.10 section 7.1, CreateEvent() (EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE), and section 8.4, "
         "SetVirtualAddressMap()",
         kWarning,
         "a virtual-address-change notification function or context in boot-services code or data: it runs inside "
         "SetVirtualAddressMap after ExitBootServices, which works while the OS has not reclaimed boot-services "
         "memory (common operating systems reclaim it after that call) and fails on one that reclaims it at once"},
    Rule{RuleId::kOsTableBootMemory, "os-table-boot-memory",
         "UEFI 2.10 section 2.3.4 (x64 platforms: ACPI tables in EfiACPIReclaimMemory or EfiACPIMemoryNVS) and "
         "section 4.6, EFI_CONFIGURATION_TABLE",
         kFault,
         "an ACPI table (the RSDP, the XSDT or a table it lists) or an SMBIOS entry point or structure table lies in "
         "boot-services memory, which the OS reclaims after ExitBootServices"},
    Rule{RuleId::kConfigTableBootMemory, "config-table-boot-memory",
         "UEFI 2.10 section 4.6, EFI_CONFIGURATION_TABLE, and section 7.2, memory type usage after ExitBootServices()",
         kWarning,
         "a configuration table installed in boot-services memory: the table's GUID decides its memory type, and a "
         "table an OS reads after ExitBootServices then lies in memory the OS may have reclaimed"},
    Rule{RuleId::kRuntimeVariableWrite, "runtime-variable-write", "UEFI 2.10 section 8.2, SetVariable()", kFault,
         "SetVariable after ExitBootServices of a variable without EFI_VARIABLE_RUNTIME_ACCESS and "
         "EFI_VARIABLE_NON_VOLATILE: only non-volatile runtime variables can be set then (EFI_INVALID_PARAMETER)"},
    Rule{RuleId::kApBootService, "ap-boot-service", "PI 1.8 volume 2 section 13.4, EFI_MP_SERVICES_PROTOCOL", kFault,
         "a boot or DXE service called by a procedure running on an application processor"},
    Rule{RuleId::kRequiredArchProtocols, "required-arch-protocols",
         "PI 1.8 volume 2 section 12.1, DXE architectural protocols", kFault,
         "an architectural protocol the DXE foundation needs is missing after driver dispatch"},
    Rule{RuleId::kUnimplemented, "unimplemented", "the emulated core: a member it does not provide", kFault,
         "a service member called that the emulated core does not implement"},
    // The virtual address change and the OS's reclaim of boot-services memory.
    Rule{RuleId::kUnconvertedPointer, "unconverted-pointer",
         "UEFI 2.10 section 8.4, SetVirtualAddressMap() and ConvertPointer()", kFault,
         "runtime code followed a pointer into runtime memory that was not converted at the virtual address change: "
         "the old address is no longer mapped"},
    Rule{RuleId::kBootServicesMemoryReclaimed, "boot-services-memory-reclaimed",
         "UEFI 2.10 section 7.2, table \"Memory Type Usage after ExitBootServices()\", and section 7.4, "
         "ExitBootServices()",
         kFault, "boot-services code or data touched after the operating system reclaimed it"},
    Rule{RuleId::kBootServicesMemoryAfterExit, "boot-services-memory-after-exit",
         "UEFI 2.10 section 7.2, table \"Memory Type Usage after ExitBootServices()\"", kWarning,
         "boot-services code or data touched after ExitBootServices: it belongs to the operating system, which "
         "common ones reclaim only after the virtual address change"},
    Rule{
        RuleId::kConvertOutsideRuntime, "convert-outside-runtime", "UEFI 2.10 section 8.4, ConvertPointer()", kWarning,
        "ConvertPointer of an address that lies in no runtime range (EFI_NOT_FOUND, which the document calls normally "
        "fatal): the pointer keeps a physical address the OS does not map; harmless only if runtime code never follows it"},
};

constexpr bool InIdOrder() {
  for (size_t i = 0; i < kRules.size(); ++i)
    if (static_cast<size_t>(kRules[i].rule) != i) return false;
  return true;
}
static_assert(InIdOrder(), "the table is indexed by RuleId");

}  // namespace

std::span<const Rule> Rules() { return kRules; }
const Rule& RuleOf(RuleId rule) { return kRules[static_cast<size_t>(rule)]; }

const Rule* FindRule(std::string_view id) {
  for (const Rule& r : kRules)
    if (r.id == id) return &r;
  return nullptr;
}

std::string_view RuleClassName(RuleClass kind) { return kind == RuleClass::kWarning ? "warning" : "fault"; }

}  // namespace emu
