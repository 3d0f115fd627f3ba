// The rules of UEFI and PI the emulated core checks, in one table: each with a short stable id
// (what reports, board files and campaigns name), the published document and section it comes
// from, whether breaking it is a fault or a warning, and a one-line text. Every finding of the
// core (Core::Faults()) names its rule.
//
// A warning stands for common practice that works on most systems but that the document does not
// promise; it is reported apart from faults and fails nothing. A board can expect a rule (a known
// issue being fixed): its findings are still reported, marked expected, and fail nothing either.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace emu {

enum class RuleClass : uint8_t { kFault, kWarning };

enum class RuleId : uint8_t {
  kTplLimit,                // a boot service called above the TPL the TPL restrictions allow
  kRuntimeTplLimit,         // a variable or time service called above TPL_CALLBACK before the OS
  kRaiseTpl,                // RaiseTPL to a lower TPL or above TPL_HIGH_LEVEL
  kRestoreTpl,              // RestoreTPL to a TPL above the current one
  kTplLeftRaised,           // an entry point or notification returned at another TPL
  kBootServiceAfterExit,    // a boot service called after ExitBootServices
  kExitBootServicesRetry,   // the loader's map key went stale once; it got the map again
  kExitBootServicesFailed,  // the map key went stale on the loader's retry as well
  kExitBootServicesNotify,  // a forbidden service called from inside ExitBootServices
  kBadFree,                 // FreePool or FreePages of memory not allocated, or freed twice
  kWrongFreeCall,           // FreePool of pages, FreePages of pool
  kUnloadedImageCall,       // a notification or listener of an image the core unloaded
  kUninstallHeldInterface,  // an interface uninstalled while a driver has it open BY_DRIVER
  kClosedEvent,             // CloseEvent or SignalEvent of an event not open
  // Lifetime of events and memory between agents.
  kCloseQueuedEvent,    // an event closed inside its own notification while signalled again
  kForeignFree,         // pool or pages of another driver freed
  kWaitNeverSignalled,  // WaitForEvent on events none of which can become signalled
  kDuplicateInstall,    // a protocol installed on a handle that has it
  // What the operating system finds after ExitBootServices: runtime events, tables, variables.
  kRuntimeEventBootMemory,   // an EVT_RUNTIME event whose notification or context is boot-services memory
  kAddressChangeBootMemory,  // a virtual-address-change notification or context in boot-services memory
  kOsTableBootMemory,        // an ACPI or SMBIOS table the OS reads lies in boot-services memory
  kConfigTableBootMemory,    // another configuration table in boot-services memory
  kRuntimeVariableWrite,     // SetVariable after ExitBootServices of a variable the OS cannot write
  kApBootService,            // a boot service entered on an application processor
  kRequiredArchProtocols,    // an architectural protocol missing at the hand-over
  kUnimplemented,            // a member the emulated core does not provide
  // The virtual address change and the OS's reclaim of boot-services memory.
  kUnconvertedPointer,           // runtime code followed a pointer to runtime memory's old address
  kBootServicesMemoryReclaimed,  // boot-services memory touched after the OS reclaimed it
  kBootServicesMemoryAfterExit,  // boot-services memory touched after ExitBootServices, before the reclaim
  kConvertOutsideRuntime,        // ConvertPointer of an address in no runtime range (EFI_NOT_FOUND)
};

struct Rule {
  RuleId rule;
  std::string_view id;      // "tpl-limit"
  std::string_view source;  // "UEFI 2.10 section 7.1, table 7-3 (TPL Restrictions)"
  RuleClass kind;
  std::string_view text;  // one line: what breaks the rule
};

std::span<const Rule> Rules();  // in RuleId order
const Rule& RuleOf(RuleId rule);
const Rule* FindRule(std::string_view id);       // null when no rule has that id
std::string_view RuleClassName(RuleClass kind);  // "fault" "warning"

}  // namespace emu
