// The emulated firmware core: the system table and its service tables, TPLs and events, the
// protocol database, pool and page memory below 4 GiB, configuration tables and images.
//
// Drivers reach the core only through the tables, called with the MS x64 convention. Host code
// (boards, the boot timeline, tests) uses the operations below. One core is active in a process at
// a time; the EFIAPI thunks in the tables find it through Core::Active().
//
// Agents. Every record names who was running: the image being started, the image that created
// the event whose notification is running, a name given to RunAs, or "platform".
//
// Faults. A driver error the core can detect (an unimplemented member called, a bad or double
// free, a boot service called after ExitBootServices, a TPL rule broken) is recorded in Faults()
// and answered the way a core answers it; the emulation never crashes on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/rules.h"
#include "support/uefi/dxe_services.h"
#include "support/uefi/loaded_image.h"
#include "support/uefi/status_code.h"
#include "support/uefi/system_table.h"

namespace emu {

class VariableStore;
class MemorySpaceMap;
class StatusCodeRouter;
class HobListBuilder;
class CoreState;
class ImageServices;

struct Allocation {
  UINT64 address, size;  // size in bytes (pages: pages * 4096)
  EFI_MEMORY_TYPE type;
  bool pages;         // AllocatePages rather than AllocatePool
  std::string owner;  // agent that allocated
  UINT64 serial;      // allocation order, from 1
};
// Unimplemented member, bad free, call after ExitBootServices ...: a rule of the rule table broken
// (a warning when the rule is one).
struct ServiceFault {
  std::string agent, service, detail;
  RuleId rule = RuleId::kUnimplemented;
  std::vector<void*> stack;  // return addresses when it was found, innermost first (see CallStack)
};
// The boot processor, in the machine's numbering of its processors.
inline constexpr size_t kBootProcessor = 0;
// A boot service (or DXE service) entered while a processor other than the boot processor ran:
// the core is not MP-safe, so this is a fault of the caller whatever the service did.
struct ApServiceCall {
  std::string service;  // "AllocatePool", "InstallMultipleProtocolInterfaces" ...
  size_t processor;     // the processor that ran the call
  std::string agent;    // the caller: the image whose code called, else the component running
};
// An allocation the core refused on purpose (FailAllocation): its number and who asked.
struct FailedAllocation {
  UINT64 number;
  std::string agent;
  std::vector<void*> stack;  // return addresses at the refusal, innermost first (see CallStack)
};
// Install, reinstall or uninstall of a protocol interface (action "install", "reinstall", "uninstall").
struct ProtocolEvent {
  std::string agent;
  std::string action;
  EFI_HANDLE handle;
  EFI_GUID protocol;
  void* interface;
};
// InstallConfigurationTable: table is null for a removal.
struct TableEvent {
  std::string agent;
  EFI_GUID guid;
  void* table;
};
// ConnectController / DisconnectController, as called.
struct ControllerCall {
  std::string agent;
  bool connect;  // false: DisconnectController
  EFI_HANDLE controller;
  EFI_HANDLE driverImage;  // connect: first of the driver image list (or null); disconnect: the driver
  EFI_HANDLE child;        // disconnect only
  EFI_DEVICE_PATH_PROTOCOL* remainingDevicePath;  // connect only
  bool recursive;                                 // connect only
  EFI_STATUS status;
};
// ResetSystem, as called. In the emulation the call returns to its caller unless a reset hook
// ends the boot (Core::SetResetHook).
struct ResetCall {
  std::string agent;
  EFI_RESET_TYPE type;
  EFI_STATUS status;
  std::vector<uint8_t> data;
};
// The answer the core had before it loaded an image or connected drivers to a device: what the
// security protocol said, or the core's own admission when none was installed.
struct ImageVerdict {
  bool load = true;           // false: a connection (no file)
  std::vector<uint8_t> path;  // the device path as asked about
  size_t fileSize = 0;
  uint64_t fileHash = 0;  // FNV-1a of the file's bytes: which file it was
  bool securityInstalled = false;
  EFI_STATUS status = EFI_SUCCESS;
};
// A stretch of code the core runs for someone: an image's entry point, a notification function, or
// host code acting as another component (RunAs). The boot timeline records when each one ran.
enum class RunKind { kEntry, kNotification, kComponent };
struct CodeRun {
  RunKind kind;
  std::string agent;  // who runs: the image, the event's creator, the component
  // Notification: what it answers: "group" (guid), "protocol" (guid: the protocol it was registered
  // for), "timer", "status-code listener" (a status-code listener called by the router), "" for a
  // plain signalled event.
  std::string trigger;
  EFI_GUID triggerGuid;
  EFI_TPL tpl;  // the TPL the code runs at (entry and component: the TPL when it started)
};
const char* RunKindName(RunKind kind);  // "entry" "notification" "component"

// A change of the UEFI memory map (it makes the map key stale) made while the OS loader held a key.
struct MapChange {
  std::string agent;
  std::string service;  // "AllocatePool", "FreePages", "SetMemorySpaceAttributes" ...
  UINT64 address, size;
};
// One ExitBootServices call of the OS loader: the key it got from GetMemoryMap, the answer, and
// what changed the map between the two.
struct ExitBootServicesAttempt {
  UINTN mapKey;
  EFI_STATUS status;
  std::vector<MapChange> changes;
};

// The operating system's side of the virtual address change (os_loader.cpp and
// virtual_address_map.cpp). When the OS reclaims boot-services memory: common operating systems
// after SetVirtualAddressMap (firmware still touches it there), a strict one at ExitBootServices.
enum class BootServicesReclaim : uint8_t { kAfterVirtualAddressChange, kAtExitBootServices };
std::string_view BootServicesReclaimName(BootServicesReclaim reclaim);  // "after-virtual-address-change" ...
struct VirtualAddressChangeSettings {
  // virtual = physical + offset for runtime memory; the default lies above the shadow memory of
  // AddressSanitizer (which takes the host's addresses up to 16 TiB), so both builds can move there.
  UINT64 offset = 0x0000'2000'0000'0000ull;
  BootServicesReclaim reclaim = BootServicesReclaim::kAfterVirtualAddressChange;
};
struct ConvertPointerCall {
  std::string agent;
  UINT64 from, to;  // to == from when not converted
  EFI_STATUS status;
};
struct RuntimeServiceCall {  // one the OS made through the new addresses
  std::string service;
  EFI_STATUS status;
  bool faulted;  // it followed a pointer to an old address: the call never returned
};
struct VirtualAddressChangeRecord {
  bool made = false;  // the loader called SetVirtualAddressMap
  EFI_STATUS status = EFI_SUCCESS;
  VirtualAddressChangeSettings settings;
  size_t movedRanges = 0;
  UINT64 movedBytes = 0;
  UINT64 systemTableVirtual = 0;  // where the OS finds the system table afterwards
  std::vector<ConvertPointerCall> conversions;
  std::vector<RuntimeServiceCall> runtimeCalls;
  std::string stopReason;  // a runtime service faulted and the OS stopped ("" when it did not)
};
// What the image runtime does with a guest access to memory the host has no mapping for.
enum class StrayAccess : uint8_t {
  kNotOurs,  // not memory the virtual address change took away
  kResumed,  // boot-services memory: the finding is recorded and the page is accessible again
  kStopped,  // an old runtime address: recorded; the runtime service call is to end
};

// A protocol a caller looked for (LocateProtocol, or LocateHandle and LocateHandleBuffer by
// protocol) that nothing on the board provides: the answer was EFI_NOT_FOUND.
struct MissingProtocol {
  std::string agent;
  std::string service;
  EFI_GUID protocol;
  size_t times = 1;  // calls by the same agent for the same protocol
};

// An event that has not been closed (for leak views).
struct LiveEvent {
  EFI_EVENT event;
  std::string owner;  // agent that created it
  UINT32 type;
  EFI_TPL notifyTpl;
  bool inGroup;
  EFI_GUID group;
  void* context;  // the notification context it was created with
};

class Core {
 public:
  Core();  // builds the system table and service tables; becomes the active core
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  static Core* Active();

  EFI_SYSTEM_TABLE* SystemTable();
  EFI_BOOT_SERVICES* BootServices();
  EFI_RUNTIME_SERVICES* RuntimeServices();
  EFI_DXE_SERVICES* DxeServices();  // also installed as the DXE services configuration table
  VariableStore& Variables();
  MemorySpaceMap& MemorySpace();
  StatusCodeRouter& StatusCodes();

  // Agents: who is running. Entering an image and dispatching a notification set the agent to the
  // image that created the event; everything else runs as "platform".
  EFI_HANDLE CreateImageHandle(const std::string& name);  // a handle with EFI_LOADED_IMAGE_PROTOCOL
  EFI_STATUS StartImage(EFI_HANDLE image, EFI_IMAGE_ENTRY_POINT entry);
  std::string CurrentAgent() const;
  // The agent a running notification interrupted: the one running when it was dispatched (for a
  // wait event, the caller of CheckEvent); "platform" outside notifications.
  std::string InterruptedAgent() const;
  std::string ImageName(EFI_HANDLE image) const;                   // "" when not an image handle of this core
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage(EFI_HANDLE image) const;  // null when not an image
  EFI_HANDLE CoreImageHandle() const;                              // the core's own image handle
  EFI_HANDLE CreateImageHandle(const std::string& name, EFI_HANDLE parent);
  // Whoever carries out LoadImage, StartImage, Exit and UnloadImage (null: nobody, the calls are
  // unimplemented members). Not owned.
  void SetImageServices(ImageServices* services);
  // The core's side of an image being unloaded: its loaded-image protocol goes, later calls into
  // it are faults.
  void ForgetImage(EFI_HANDLE image);

  // Told when a run (see CodeRun) begins and when it ends; runs nest, an end closes the latest
  // run begun. Host code acting as the agent already running is not a run of its own.
  void SetRunObserver(std::function<void(const CodeRun& run, bool begin)> observer);

  // Host code acting as a component: records made inside f name `agent`.
  class AgentScope {
   public:
    AgentScope(Core& core, const std::string& agent);
    ~AgentScope();
    AgentScope(const AgentScope&) = delete;
    AgentScope& operator=(const AgentScope&) = delete;

   private:
    Core& core_;
    bool run_ = false;  // a run of its own (the agent changed)
  };
  template <class F>
  auto RunAs(const std::string& agent, F&& f) {
    AgentScope scope(*this, agent);
    return std::forward<F>(f)();
  }

  // Host-side operations used by boards, the boot timeline and tests.
  // Returns the handle (a new one when `handle` is null), or null when the protocol is already
  // on the handle or the handle is unknown (recorded as a fault).
  EFI_HANDLE InstallProtocol(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  void InstallConfigurationTable(const EFI_GUID& guid, void* table);  // null table removes
  void* FindConfigurationTable(const EFI_GUID& guid) const;
  void SignalEventGroup(const EFI_GUID& group);
  void InstallHobList(const HobListBuilder& hobs);  // builds it in core memory, installs the HOB list table
  void ExitBootServices();  // status code 0x03101019 through the router, then the exit-boot-services group
  // The OS loader's hand-over, as common loaders make it: GetMemoryMap, ExitBootServices with its
  // key, and on EFI_INVALID_PARAMETER (a stale key) the map once more and one retry. False when
  // the loader gave up (a second stale key, or another error): boot services are still running.
  bool LoaderExitBootServices();
  const std::vector<ExitBootServicesAttempt>& ExitBootServicesAttempts() const;
  // Protocols asked for that the board lacks, in the order first asked, one entry per agent,
  // service and protocol.
  const std::vector<MissingProtocol>& MissingProtocols() const;
  void VirtualAddressChange();  // signals the virtual-address-change group
  // The OS loader after ExitBootServices, as an OS does: SetVirtualAddressMap with a map that
  // moves every runtime range by the offset (the virtual-address-change notifications run inside
  // it), then the runtime memory is mapped at the new addresses only and boot-services memory is
  // taken back when the settings say; then runtime services are called through the new
  // addresses. Afterwards the memory is put back at its physical addresses for the report.
  // False when a runtime service faulted (the record says why).
  bool LoaderSetVirtualAddressMap(const VirtualAddressChangeSettings& settings);
  const VirtualAddressChangeRecord& VirtualAddressChangeResult() const;
  // The image runtime's side: an access of guest code to `address` found no mapping. A stopped
  // access then ends the call through StopRuntimeCall (after the runtime has left the emulation).
  StrayAccess OnStrayAccess(UINT64 address, const void* code, const std::string& agent);
  [[noreturn]] void StopRuntimeCall();
  // Told [begin, end) whenever host memory there changes mapping or protection (the image
  // runtime drops its windows onto it).
  void SetRemapListener(std::function<void(UINT64 begin, UINT64 end)> listener);
  bool BootServicesExited() const;
  void SetSystemTableRevision(UINT32 revision);  // also the boot and runtime tables; CRCs updated
  // Console handles and protocols of the system table (StdErr is the console output); CRC updated.
  void SetConsoles(EFI_HANDLE conInHandle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn, EFI_HANDLE conOutHandle,
                   EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut);

  // Time. Stall calls the stall hook (the machine's clock) with the microseconds asked for; timer
  // events run on the core's own timer clock (100 ns units), moved by Stall, by AdvanceTimers and
  // by WaitForEvent when it waits for an armed timer.
  void SetStallHook(std::function<void(UINT64 microseconds)> hook);
  // Called after a ResetSystem call is recorded; a hook that ends the boot does not return.
  void SetResetHook(std::function<void(const ResetCall&)> hook);
  void AdvanceTimers(UINT64 units100ns);
  UINT64 TimerClock() const;           // 100 ns units since the core was built
  void SetTime(const EFI_TIME& time);  // what GetTime returns
  EFI_TIME Time() const;

  // Processors. The core runs on whichever processor the machine is running; `running` names it
  // (the machine's processor number; kBootProcessor is the boot processor). Without it every call
  // is taken for one of the boot processor's. A boot or DXE service entered while another
  // processor runs is recorded in ApServiceCalls() and then carried out as on the boot processor.
  void SetRunningProcessor(std::function<size_t()> running);
  const std::vector<ApServiceCall>& ApServiceCalls() const;

  // Called for every ConnectController of an existing handle; its status is the answer (the
  // default answers EFI_SUCCESS). Lets the boot timeline run the security checks of a connection.
  void SetConnectHook(std::function<EFI_STATUS(const ControllerCall&)> hook);

  // Tells which image's code lies at an address ("" for host code). A service called from an
  // image's code then runs as that image, also when another component called into the image
  // through one of its protocols.
  void SetCallerResolver(std::function<std::string(const void* codeAddress)> resolver);
  // Who called a service of another component implemented on the host: the image whose code
  // lies at the return address, else the current agent.
  std::string CallerAgent(const void* returnAddress) const;
  // Tells which image's writable data (its globals) holds an address ("" elsewhere): with the
  // caller resolver it says where an event's notification and context lie.
  void SetImageDataResolver(std::function<std::string(const void* address)> resolver);

  // Memory.
  void* AllocatePoolHost(EFI_MEMORY_TYPE type, size_t size);  // platform-owned memory below 4 GiB, zeroed
  void FreePoolHost(void* buffer);
  std::vector<Allocation> LiveAllocations() const;
  void FailAllocation(UINT64 k);       // the k-th allocation from now (1 = the next) fails; 0 cancels
  void FailAllocationsFrom(UINT64 k);  // the k-th allocation from now and every later one fail; 0 cancels
  UINT64 AllocationCount() const;      // allocations asked of the pool and page services so far
  // Every allocation made to fail, with the component that asked for it.
  const std::vector<FailedAllocation>& FailedAllocations() const;

  // Records. Faults() holds the findings that fail a boot; RuleNotes() those that do not: the
  // warnings, and the findings of rules the board expects (SetExpectedRules).
  void SetExpectedRules(std::vector<std::string> ids);
  const std::vector<ServiceFault>& RuleNotes() const;
  const std::vector<ServiceFault>& Faults() const;
  void ClearFaults();
  const std::vector<ProtocolEvent>& ProtocolEvents() const;
  const std::vector<TableEvent>& TableEvents() const;
  const std::vector<ControllerCall>& ControllerCalls() const;
  const std::vector<ResetCall>& ResetCalls() const;
  // Every image and connection verdict of this boot, in order.
  void RecordImageVerdict(ImageVerdict verdict);
  const std::vector<ImageVerdict>& ImageVerdicts() const;
  std::vector<LiveEvent> LiveEvents() const;
  // Pointers the core holds for others (installed interfaces, configuration tables, event
  // contexts): roots for a reachability view of leaked memory.
  std::vector<const void*> HeldPointers() const;
  EFI_TPL CurrentTpl() const;

 private:
  friend class CoreState;
  std::unique_ptr<CoreState> state_;
};

// CRC-32 of the UEFI tables and CalculateCrc32 (IEEE 802.3, reflected, initial and final XOR ~0).
UINT32 Crc32(const void* data, size_t size);

}  // namespace emu
