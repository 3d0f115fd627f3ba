// Inside of the emulated core: the state every concern of the core shares and the operations the
// EFIAPI thunks call. Only platform/core/*.cpp include this header.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/core/published_values.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"

namespace emu {

inline constexpr UINT32 kEvtRuntimeContext = 0x20000000;  // EVT_RUNTIME_CONTEXT (legacy bit)
inline constexpr UINTN kEfiOptionalPtr = 0x1;             // ConvertPointer: null allowed
inline constexpr std::string_view kPlatformAgent = "platform";

struct EventRecord {
  EFI_EVENT id;
  UINT32 type;
  EFI_TPL tpl;
  EFI_EVENT_NOTIFY notify;
  void* context;
  bool inGroup = false;
  EFI_GUID group{};
  std::string owner;
  bool signaled = false;  // the signal state (SignalCount of the firmware)
  bool queued = false;    // a notification is pending
  // Timer.
  bool timerArmed = false;
  UINT64 trigger = 0;  // timer clock value at which it fires
  UINT64 period = 0;   // 0: one-shot
};

struct InterfaceRecord {
  EFI_GUID guid;
  void* interface;
  UINT64 order;  // install order among all interfaces (renewed by a reinstall)
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> opens;
};

struct HandleRecord {
  std::list<InterfaceRecord> protocols;  // in install order
};

struct NotifyRegistration {
  EFI_GUID protocol;
  EFI_EVENT event;
  // Interfaces installed or reinstalled since the last look-up under this key: (handle, order).
  std::deque<std::pair<EFI_HANDLE, UINT64>> pending;
};

enum class AllocKind { kService, kHost, kInternal, kPoolChunk };

struct PageBlock {
  UINT64 pages;
  EFI_MEMORY_TYPE type;
  AllocKind kind;
  bool mapped;  // a mapping of its own outside the arena (unmapped when freed)
  std::string owner;
  UINT64 serial;
};

struct PoolBlock {
  UINT64 size;      // as asked
  UINT64 reserved;  // bytes taken from the chunk
  UINT64 chunk;     // base address of the chunk
  EFI_MEMORY_TYPE type;
  AllocKind kind;
  std::string owner;
  UINT64 serial;
};

struct PoolChunk {
  UINT64 base, size;
  EFI_MEMORY_TYPE type;
  bool dedicated;                 // holds one large block; released when it is freed
  std::map<UINT64, UINT64> free;  // address -> bytes
};

class CoreState;

// A service entered from an image's code runs as that image, whoever started the chain of calls
// that reached it (an outside caller of one of the image's protocols, say).
class CallerScope {
 public:
  CallerScope(CoreState& state, const void* returnAddress);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  CoreState& state_;
  bool pushed_ = false;
};

class CoreState {
 public:
  explicit CoreState(Core& core);
  ~CoreState();
  static CoreState& Active();  // aborts when no core is active

  Core& core;

  // ---- Agents and records (core.cpp) ----
  std::vector<std::string> agents;
  std::string Agent() const;
  // Names the image whose code lies at an address (the return address of a service call); ""
  // for host code.
  std::function<std::string(const void*)> callerResolver;
  void Fault(RuleId rule, std::string service, std::string detail);
  std::vector<ServiceFault> faults;
  std::vector<ServiceFault> ruleNotes;  // warnings and expected findings
  std::vector<std::string> expectedRules;
  std::vector<ProtocolEvent> protocolEvents;
  std::vector<MissingProtocol> missingProtocols;
  void NoteMissingProtocol(const char* service, const EFI_GUID* protocol);
  std::vector<TableEvent> tableEvents;
  std::vector<ControllerCall> controllerCalls;
  std::vector<ResetCall> resetCalls;
  std::vector<ImageVerdict> imageVerdicts;
  std::function<void(const CodeRun&, bool begin)> runObserver;
  void RunBegins(RunKind kind, const std::string& agent, std::string trigger = {}, EFI_GUID guid = {}) {
    if (runObserver) runObserver(CodeRun{kind, agent, std::move(trigger), guid, tpl}, true);
  }
  void RunEnds(RunKind kind, const std::string& agent) {
    if (runObserver) runObserver(CodeRun{kind, agent, {}, {}, tpl}, false);
  }

  // ---- Service tables (service_tables.cpp) ----
  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_RUNTIME_SERVICES* rt = nullptr;
  EFI_DXE_SERVICES* ds = nullptr;
  CHAR16* firmwareVendor = nullptr;
  void BuildTables();
  void UpdateCrc(EFI_TABLE_HEADER* header);
  static void FillBootServices(EFI_BOOT_SERVICES* table);
  static void FillRuntimeServices(EFI_RUNTIME_SERVICES* table);
  static void FillDxeServices(EFI_DXE_SERVICES* table);
  // Boot-service guard, passed by every boot and DXE service: records a call made while an AP
  // runs (carried out all the same), a call after ExitBootServices (returns false then) and a
  // call above the highest TPL the service allows.
  bool BootServiceEntry(const char* service, EFI_TPL maxTpl = published::TPL_HIGH_LEVEL);
  std::function<size_t()> runningProcessor;  // the machine's running processor (unset: the boot processor)
  std::vector<ApServiceCall> apServiceCalls;
  void Unimplemented(const char* service);

  std::unique_ptr<VariableStore> variables;
  std::unique_ptr<MemorySpaceMap> memorySpace;
  std::unique_ptr<StatusCodeRouter> statusCodes;

  // ---- TPL and events (tpl_and_events.cpp) ----
  EFI_TPL tpl = published::TPL_APPLICATION;
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>> events;  // by id = creation order
  std::array<std::deque<EventRecord*>, published::TPL_HIGH_LEVEL + 1> notifyQueue;
  UINT64 nextEventId = 1;
  UINT64 timerClock = 0;
  std::function<void(UINT64)> stallHook;
  std::function<void(const ResetCall&)> resetHook;

  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  void DispatchAbove(EFI_TPL level);  // runs pending notifications above `level`, ends at `level`
  void NotificationBegins(const EventRecord& e);
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context,
                         const EFI_GUID* group, EFI_EVENT* event);
  EventRecord* FindEvent(EFI_EVENT event);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  void SignalGroup(const EFI_GUID& group);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);
  EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT* eventList, UINTN* index);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);
  void AdvanceTimers(UINT64 units);
  void Stall(UINT64 microseconds);

  // ---- Protocol database (protocol_database.cpp) ----
  std::map<EFI_HANDLE, HandleRecord> handles;  // by handle value = creation order
  std::map<void*, NotifyRegistration> registrations;
  UINT64 nextHandleId = 1;
  UINT64 nextRegistrationId = 1;
  UINT64 nextInterfaceOrder = 1;

  HandleRecord* FindHandle(EFI_HANDLE handle);
  InterfaceRecord* FindInterface(EFI_HANDLE handle, const EFI_GUID& guid);
  EFI_HANDLE NewHandle();
  void NotifyInstalled(EFI_HANDLE handle, InterfaceRecord& record);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                      void* interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* oldInterface,
                                        void* newInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, UINTN* bufferSize,
                          EFI_HANDLE* buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, UINTN* count,
                                EFI_HANDLE** buffer);
  EFI_STATUS LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath, EFI_HANDLE* device);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count);
  EFI_STATUS InstallMultiple(EFI_HANDLE* handle, const std::vector<std::pair<const EFI_GUID*, void*>>& pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, const std::vector<std::pair<const EFI_GUID*, void*>>& pairs);
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImages, EFI_DEVICE_PATH_PROTOCOL* remaining,
                               BOOLEAN recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
  std::function<EFI_STATUS(const ControllerCall&)> connectHook;
  std::vector<EFI_GUID*> guidRegistry;  // stable copies handed out by ProtocolsPerHandle
  EFI_GUID* InternGuid(const EFI_GUID& guid);

  // ---- Memory (memory.cpp) ----
  UINT64 arenaBase = 0, arenaSize = 0;
  UINT64 arenaLowest = 0;              // the lowest address the arena has handed out: only above it can poison lie
  std::map<UINT64, UINT64> arenaFree;  // free page ranges of the arena: base -> pages
  std::map<UINT64, PageBlock> pages;   // every page range in use, pool chunks included
  std::map<UINT64, PoolBlock> pool;    // live pool blocks by address
  std::vector<PoolChunk> chunks;
  std::set<UINT64> freedPool, freedPages;  // freed and not handed out again (double-free detection)
  UINT64 serial = 0;                       // ownership serial numbers
  UINT64 allocationCount = 0;              // allocations asked of the services
  UINT64 failAt = 0;                       // allocationCount value whose allocation fails (0: none)
  bool failOnward = false;                 // every allocation from failAt on fails, not just that one
  std::vector<FailedAllocation> failedAllocations;
  UINT64 mapKey = 1;
  // Every change of the memory map moves the key on; while the loader holds a key, the change is
  // kept with who made it.
  bool watchMapChanges = false;
  std::vector<MapChange> mapChanges;
  void MapChanged(const char* service, UINT64 address, UINT64 size) {
    ++mapKey;
    if (watchMapChanges) mapChanges.push_back(MapChange{Agent(), service, address, size});
  }

  void ReserveArena();
  void ReleaseArena();
  bool CountAndMaybeFail();  // true: this service allocation is to fail
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN count,
                           EFI_PHYSICAL_ADDRESS* memory, AllocKind kind);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN count);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer, AllocKind kind);
  EFI_STATUS FreePool(void* buffer);
  EFI_STATUS GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                          UINT32* descriptorVersion);
  void* InternalAllocate(EFI_MEMORY_TYPE type, size_t size);  // core's own memory, zeroed; never fails
  void InternalFree(void* buffer);
  std::vector<Allocation> LiveAllocations() const;

  // ---- Configuration tables (configuration_tables.cpp) ----
  UINTN configCapacity = 0;
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, void* table);
  void* FindConfigurationTable(const EFI_GUID& guid) const;

  // ---- Images and phases (images.cpp) ----
  struct Image {
    std::string name;
    EFI_LOADED_IMAGE_PROTOCOL* loadedImage;
    bool unloaded = false;  // its entry returned an error and the core unloaded it
  };
  std::set<std::string> unloadedImages;
  // True, with a driver fault recorded, when `code` lies in an image the core has unloaded: the
  // call (`what`: an event notification, a status-code listener) is then not made.
  bool CallsUnloadedImage(const void* code, const char* what);
  std::map<EFI_HANDLE, Image> images;
  EFI_HANDLE coreImage = nullptr;
  bool exited = false;
  // Inside ExitBootServices: from the status code it reports to the end of the group's
  // notifications. What images may call there is limited (see AllowedInExitBootServices).
  bool inExitBootServices = false;
  bool CalledByImage() const;  // the current agent is an image of this core (not the core's own)
  std::vector<ExitBootServicesAttempt> exitAttempts;
  ImageServices* imageServices = nullptr;  // LoadImage and its kin (null: unimplemented)
  EFI_HANDLE CreateImageHandle(const std::string& name, EFI_HANDLE parent);
  EFI_STATUS StartImage(EFI_HANDLE image, EFI_IMAGE_ENTRY_POINT entry);
  EFI_STATUS ExitBootServices(bool checkKey, UINTN key);
  void VirtualAddressChange();

  // ---- What the OS finds after ExitBootServices (runtime_memory_rules.cpp) ----
  // The memory type and owner of whatever holds an address: a pool block, a page range, or an
  // image's code or data. False when the core knows nothing there (host memory of the platform).
  struct MemoryAt {
    EFI_MEMORY_TYPE type;
    std::string owner;  // the agent that allocated it, or the image
    bool image = false;
    UINT64 end = 0;  // the end of the pool block or page range (0: an image, its end unknown)
  };
  bool MemoryAtAddress(const void* address, MemoryAt* at) const;
  // Names the image whose writable data holds an address ("" elsewhere); code is callerResolver's.
  std::function<std::string(const void*)> imageDataResolver;
  void CheckRuntimeEvent(const EventRecord& e);                           // at CreateEvent
  void CheckConfigurationTable(const EFI_GUID& guid, const void* table);  // at InstallConfigurationTable
  void CheckOsTables();                                                   // when ExitBootServices succeeds
  void CheckRuntimeVariableWrite(const CHAR16* name, EFI_VARIABLE_ATTRIBUTES attributes, UINTN dataSize);
  // Lifetime between agents.
  std::vector<EFI_EVENT> runningNotifications;  // events whose notification is running, innermost last
  void CheckCloseQueued(const EventRecord& e);
  void CheckForeignFree(const char* service, UINT64 address, const std::string& owner);
  // ---- The virtual address change (virtual_address_map.cpp, os_loader.cpp) ----
  struct MovedRange {
    UINT64 physical, virtualStart, bytes;
  };
  struct ReclaimedRange {
    UINT64 base, bytes;
  };
  enum class Reclaim : uint8_t { kNone, kWarn, kFault };
  // A stray access the fault handler saw, turned into a finding outside it.
  struct StrayRecord {
    UINT64 address;
    const void* code;
    RuleId rule;
    char agent[64];
  };
  std::vector<UINT8> loaderMap;  // the memory map the loader exited boot services with
  UINTN loaderDescriptorSize = 0;
  std::vector<EFI_MEMORY_DESCRIPTOR> virtualMap;  // the runtime ranges SetVirtualAddressMap was given
  bool virtualMapSet = false;
  VirtualAddressChangeRecord vaRecord;
  std::vector<MovedRange> movedRuntime;         // mapped at their virtual addresses only
  std::vector<ReclaimedRange> reclaimedRanges;  // boot-services memory the OS took back
  Reclaim reclaim = Reclaim::kNone;
  std::vector<StrayRecord> strays;  // reserved before the handler can add to it
  std::function<void(UINT64, UINT64)> remapListener;
  EFI_STATUS SetVirtualAddressMap(UINTN mapSize, UINTN descriptorSize, UINT32 version, EFI_MEMORY_DESCRIPTOR* map);
  EFI_STATUS ConvertPointer(UINTN disposition, void** address);
  bool MoveRuntimeMemory();
  void RestoreRuntimeMemory();
  void ReclaimBootServicesMemory(Reclaim how);
  void ReturnBootServicesMemory();
  // What a stray access at `address` is: the rule it breaks, or nullopt-like kUnimplemented for
  // none. Safe in a signal handler (no allocation).
  bool ClassifyStray(UINT64 address, RuleId* rule) const;
  void RecordStray(UINT64 address, const void* code, RuleId rule, const char* agent);
  void ReportStrays();         // the recorded strays as findings
  bool CallRuntimeServices();  // false when one faulted

  // ---- Runtime services state (runtime_services_thunks.cpp) ----
  EFI_TIME time{2024, 1, 1, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  UINT64 monotonicCount = 0;
};

// Marks a synthetic handle value: handles, events and registration keys are opaque numbers that
// are never reused, so a stale one is always recognised as invalid.
inline constexpr UINT64 kHandleBase = 0x0000'4800'0000'0000ull;
inline constexpr UINT64 kEventBase = 0x0000'4e00'0000'0000ull;
inline constexpr UINT64 kRegistrationBase = 0x0000'5200'0000'0000ull;

}  // namespace emu
