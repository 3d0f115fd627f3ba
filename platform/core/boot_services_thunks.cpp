// The EFIAPI functions of the boot-services table. Each finds the active core, enters as its
// caller's image, passes the boot-service guard (recorded calls on an AP, faults after
// ExitBootServices and above the allowed TPL) and forwards to the concern that implements it.
// The variadic members pass the guard before they read their argument list, so a call of one is
// seen like any other.
#include <cstring>
#include <vector>

#include "platform/core/core_state.h"
#include "platform/core/image_services.h"
#include "platform/core/published_values.h"

namespace emu {
namespace {

// Highest TPLs the boot services may be called at.
constexpr EFI_TPL kMemoryTpl = published::TPL_NOTIFY;
constexpr EFI_TPL kProtocolTpl = published::TPL_NOTIFY;
constexpr EFI_TPL kEventTpl{published::TPL_HIGH_LEVEL - 1};
constexpr EFI_TPL kDriverModelTpl = published::TPL_CALLBACK;

// The table's functions have C signatures with no argument to carry a core, so the thunks look it
// up afresh on entry. Active() aborts the process when no core is ready, so no null check is
// needed after it.
CoreState& S() { return CoreState::Active(); }

// Hands back what RaiseTpl returns, which the caller needs for its matching RestoreTPL. The guard
// is given no level and its result is dropped, since a returned TPL leaves no room to report a
// refusal.
EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL newTpl) {
  CoreState& s = S();
  // The return address has to be taken in the thunk's own body: level 0 means this function's
  // caller, and inside a shared helper it would name the thunk instead of the driver.
  const CallerScope caller(s, __builtin_return_address(0));
  s.BootServiceEntry("RaiseTPL");  // still carried out after ExitBootServices: it returns no status
  return s.RaiseTpl(newTpl);
}

VOID EFIAPI RestoreTplThunk(EFI_TPL oldTpl) {
  CoreState& s = S();
  // The scope comes before the guard so that a fault recorded by the guard carries the calling
  // image's name. It stays in force through the forwarded call and ends when the thunk returns.
  const CallerScope caller(s, __builtin_return_address(0));
  s.BootServiceEntry("RestoreTPL");
  // Goes ahead whatever the guard answered: the function is VOID, so a caller could not learn that
  // its restore had been skipped.
  s.RestoreTpl(oldTpl);
}

EFI_STATUS EFIAPI AllocatePagesThunk(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                     EFI_PHYSICAL_ADDRESS* memory) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  // A refused call returns before the arguments are looked at, so *memory keeps its old contents.
  // The other thunks that return a status refuse in the same way, with EFI_UNSUPPORTED.
  if (!s.BootServiceEntry("AllocatePages", kMemoryTpl)) return EFI_UNSUPPORTED;
  return s.AllocatePages(type, memoryType, pages, memory, AllocKind::kService);
}

EFI_STATUS EFIAPI FreePagesThunk(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("FreePages", kMemoryTpl)) return EFI_UNSUPPORTED;
  return s.FreePages(memory, pages);
}

// By the UEFI rules, the key written through mapKey is what the caller later hands to
// ExitBootServices to show that its copy of the map is current.
EFI_STATUS EFIAPI GetMemoryMapThunk(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                                    UINT32* descriptorVersion) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("GetMemoryMap", kMemoryTpl)) return EFI_UNSUPPORTED;
  return s.GetMemoryMap(mapSize, map, mapKey, descriptorSize, descriptorVersion);
}

EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("AllocatePool", kMemoryTpl)) return EFI_UNSUPPORTED;
  // kService marks a request made through the table. Core::AllocatePoolHost calls the same
  // AllocatePool with kHost, so the two kinds of owner stay distinguishable.
  return s.AllocatePool(type, size, buffer, AllocKind::kService);
}

EFI_STATUS EFIAPI FreePoolThunk(VOID* buffer) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("FreePool", kMemoryTpl)) return EFI_UNSUPPORTED;
  // Host code reaches the same CoreState::FreePool by way of Core::FreePoolHost, but without this
  // guard and caller scope.
  return s.FreePool(buffer);
}

EFI_STATUS EFIAPI CreateEventThunk(EFI_EVENT_TYPE type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                   EFI_EVENT* event) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("CreateEvent", kEventTpl)) return EFI_UNSUPPORTED;
  // The null argument is the event group: CreateEventEx shares this implementation and passes its
  // caller's group there.
  return s.CreateEvent(type, notifyTpl, notify, context, nullptr, event);
}

// By the UEFI definition triggerTime counts units of 100 ns, so 10,000 is one millisecond.
EFI_STATUS EFIAPI SetTimerThunk(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("SetTimer", kEventTpl)) return EFI_UNSUPPORTED;
  return s.SetTimer(event, type, triggerTime);
}

EFI_STATUS EFIAPI WaitForEventThunk(UINTN count, EFI_EVENT* events, UINTN* index) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("WaitForEvent", published::TPL_APPLICATION)) return EFI_UNSUPPORTED;
  return s.WaitForEvent(count, events, index);
}

EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT event) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("SignalEvent")) return EFI_UNSUPPORTED;
  EFI_STATUS status = s.SignalEvent(event);
  if (status == EFI_INVALID_PARAMETER) s.Fault(RuleId::kClosedEvent, "SignalEvent", "not an open event");
  return status;
}

EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT event) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("CloseEvent", kEventTpl)) return EFI_UNSUPPORTED;
  EFI_STATUS status = s.CloseEvent(event);
  if (status == EFI_INVALID_PARAMETER) s.Fault(RuleId::kClosedEvent, "CloseEvent", "not an open event");
  return status;
}

EFI_STATUS EFIAPI CheckEventThunk(EFI_EVENT event) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("CheckEvent", kEventTpl)) return EFI_UNSUPPORTED;
  return s.CheckEvent(event);
}

EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                                VOID* interface) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("InstallProtocolInterface", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.InstallProtocolInterface(handle, protocol, type, interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* oldInterface,
                                                  VOID* newInterface) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("ReinstallProtocolInterface", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.ReinstallProtocolInterface(handle, protocol, oldInterface, newInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("UninstallProtocolInterface", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.UninstallProtocolInterface(handle, protocol, interface);
}

EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("HandleProtocol", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.HandleProtocol(handle, protocol, interface);
}

// By the UEFI rules the value written to registration is a search key: LocateHandle and
// LocateHandleBuffer take it back as key, LocateProtocol as registration.
EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("RegisterProtocolNotify", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.RegisterProtocolNotify(protocol, event, registration);
}

EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* bufferSize,
                                    EFI_HANDLE* buffer) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("LocateHandle", kProtocolTpl)) return EFI_UNSUPPORTED;
  const EFI_STATUS status = s.LocateHandle(type, protocol, key, bufferSize, buffer);
  if (status == EFI_NOT_FOUND && type == ByProtocol) s.NoteMissingProtocol("LocateHandle", protocol);
  return status;
}

// devicePath is both input and output: by the UEFI rules it is moved on to the part of the path
// that the found device does not cover, so a caller that needs the start must keep its own copy.
EFI_STATUS EFIAPI LocateDevicePathThunk(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath,
                                        EFI_HANDLE* device) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("LocateDevicePath", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.LocateDevicePath(protocol, devicePath, device);
}

EFI_STATUS EFIAPI InstallConfigurationTableThunk(const EFI_GUID* guid, VOID* table) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  // Has the memory services' limit. Adding an entry to a full array makes
  // CoreState::InstallConfigurationTable allocate a larger one and free the old.
  if (!s.BootServiceEntry("InstallConfigurationTable", kMemoryTpl)) return EFI_UNSUPPORTED;
  return s.InstallConfigurationTable(guid, table);
}

EFI_STATUS EFIAPI LoadImageThunk(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path, VOID* buffer,
                                 UINTN size, EFI_HANDLE* image) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("LoadImage", kDriverModelTpl)) return EFI_UNSUPPORTED;
  if (s.imageServices == nullptr) {
    s.Unimplemented("LoadImage");
    return EFI_UNSUPPORTED;
  }
  return s.imageServices->LoadImage(bootPolicy, parent, path, buffer, size, image);
}

EFI_STATUS EFIAPI StartImageThunk(EFI_HANDLE image, UINTN* exitDataSize, CHAR16** exitData) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("StartImage", kDriverModelTpl)) return EFI_UNSUPPORTED;
  if (s.imageServices == nullptr) {
    s.Unimplemented("StartImage");
    return EFI_UNSUPPORTED;
  }
  return s.imageServices->StartImage(image, exitDataSize, exitData);
}

EFI_STATUS EFIAPI ExitThunk(EFI_HANDLE image, EFI_STATUS status, UINTN exitDataSize, CHAR16* exitData) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("Exit", kDriverModelTpl)) return EFI_UNSUPPORTED;
  if (s.imageServices == nullptr) {
    s.Unimplemented("Exit");
    return EFI_UNSUPPORTED;
  }
  return s.imageServices->Exit(image, status, exitDataSize, exitData);
}

EFI_STATUS EFIAPI UnloadImageThunk(EFI_HANDLE image) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("UnloadImage", kDriverModelTpl)) return EFI_UNSUPPORTED;
  if (s.imageServices == nullptr) {
    s.Unimplemented("UnloadImage");
    return EFI_UNSUPPORTED;
  }
  return s.imageServices->UnloadImage(image);
}

EFI_STATUS EFIAPI ExitBootServicesThunk(EFI_HANDLE, UINTN mapKey) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("ExitBootServices", published::TPL_APPLICATION)) return EFI_UNSUPPORTED;
  return s.ExitBootServices(true, mapKey);
}

EFI_STATUS EFIAPI GetNextMonotonicCountThunk(UINT64* count) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("GetNextMonotonicCount")) return EFI_UNSUPPORTED;
  // Tested after the guard, so a call with a null pointer still passes through it, and before the
  // counter moves, so such a call uses up no value. Otherwise the caller gets the value before the
  // increment: with the counter at 7 it receives 7, and the next caller 8.
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = s.monotonicCount++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StallThunk(UINTN microseconds) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("Stall")) return EFI_UNSUPPORTED;
  // Stall reports nothing back, so a call that passes the guard succeeds for any length, zero
  // included.
  s.Stall(microseconds);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimerThunk(UINTN, UINT64, UINTN dataSize, CHAR16* data) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("SetWatchdogTimer", kDriverModelTpl)) return EFI_UNSUPPORTED;
  // Data may be null only when its size is zero: (0, null) succeeds, (8, null) is refused. The
  // timeout and the watchdog code are not looked at.
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;  // the emulated platform has no watchdog to arm
}

// By the UEFI rules driverImages is a list ended by a null handle, or null when the caller prefers
// no driver, so it carries no count.
EFI_STATUS EFIAPI ConnectControllerThunk(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                                         EFI_DEVICE_PATH_PROTOCOL* remaining, BOOLEAN recursive) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("ConnectController", kDriverModelTpl)) return EFI_UNSUPPORTED;
  return s.ConnectController(controller, driverImages, remaining, recursive);
}

// By the UEFI rules a null driver stands for all drivers managing the controller and a null child
// for all of its children. Both are passed on as they come.
EFI_STATUS EFIAPI DisconnectControllerThunk(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("DisconnectController", kDriverModelTpl)) return EFI_UNSUPPORTED;
  return s.DisconnectController(controller, driver, child);
}

EFI_STATUS EFIAPI OpenProtocolThunk(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface, EFI_HANDLE agent,
                                    EFI_HANDLE controller, EFI_OPEN_PROTOCOL_ATTRIBUTES attributes) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("OpenProtocol", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.OpenProtocol(handle, protocol, interface, agent, controller, attributes);
}

EFI_STATUS EFIAPI CloseProtocolThunk(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                     EFI_HANDLE controller) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("CloseProtocol", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.CloseProtocol(handle, protocol, agent, controller);
}

EFI_STATUS EFIAPI OpenProtocolInformationThunk(EFI_HANDLE handle, const EFI_GUID* protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("OpenProtocolInformation", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.OpenProtocolInformation(handle, protocol, entries, count);
}

// By the UEFI rules the caller frees the returned array with FreePool, but not the GUIDs its
// entries point to.
EFI_STATUS EFIAPI ProtocolsPerHandleThunk(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("ProtocolsPerHandle", kProtocolTpl)) return EFI_UNSUPPORTED;
  return s.ProtocolsPerHandle(handle, buffer, count);
}

EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                          UINTN* count, EFI_HANDLE** buffer) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("LocateHandleBuffer", kProtocolTpl)) return EFI_UNSUPPORTED;
  const EFI_STATUS status = s.LocateHandleBuffer(type, protocol, key, count, buffer);
  if (status == EFI_NOT_FOUND && type == ByProtocol) s.NoteMissingProtocol("LocateHandleBuffer", protocol);
  return status;
}

EFI_STATUS EFIAPI LocateProtocolThunk(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("LocateProtocol", kProtocolTpl)) return EFI_UNSUPPORTED;
  const EFI_STATUS status = s.LocateProtocol(protocol, registration, interface);
  if (status == EFI_NOT_FOUND && registration == nullptr) s.NoteMissingProtocol("LocateProtocol", protocol);
  return status;
}

// The variadic list is pairs of (GUID pointer, interface pointer) ended by a null GUID pointer.
// A list without its terminator cannot be detected; the walk stops after a sane number of pairs.
constexpr size_t kMaxPairs = 1024;

// Reads from the caller's list, which the caller must have started and must end. Only a null GUID
// ends the walk; a null interface is kept as part of its pair, so (g1, p1, g2, null, null) gives
// two pairs. A list that opens with the terminator gives an empty vector.
std::vector<std::pair<const EFI_GUID*, void*>> ReadProtocolPairs(__builtin_ms_va_list& args) {
  std::vector<std::pair<const EFI_GUID*, void*>> pairs;
  // A list of exactly 1024 pairs is taken whole, and the loop then stops without reading its
  // terminator.
  while (pairs.size() < kMaxPairs) {
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
    // The GUID is tested before the interface is fetched because the terminator is a single
    // pointer: fetching a partner for it would read past the caller's last argument.
    if (guid == nullptr) break;
    void* interface = __builtin_va_arg(args, void*);
    pairs.emplace_back(guid, interface);
  }
  return pairs;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE* handle, ...) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("InstallMultipleProtocolInterfaces", kProtocolTpl)) return EFI_UNSUPPORTED;
  // EFIAPI functions use the Microsoft calling convention on x64, so their variable arguments need
  // the ms_ variants. The standard va_list of a System V build expects another layout.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  // The pairs are copied out before the list is ended, so the vector stays usable after
  // __builtin_ms_va_end and the implementation never handles a va_list.
  const auto pairs = ReadProtocolPairs(args);
  __builtin_ms_va_end(args);
  return s.InstallMultiple(handle, pairs);
}

// Takes the handle by value, where the install counterpart takes its address: an uninstall has no
// new handle to give back.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE handle, ...) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("UninstallMultipleProtocolInterfaces", kProtocolTpl)) return EFI_UNSUPPORTED;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  const auto pairs = ReadProtocolPairs(args);
  __builtin_ms_va_end(args);
  return s.UninstallMultiple(handle, pairs);
}

EFI_STATUS EFIAPI CalculateCrc32Thunk(const VOID* data, UINTN size, UINT32* crc) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("CalculateCrc32")) return EFI_UNSUPPORTED;
  // An empty buffer is an error for this service, although Crc32 itself would return 0 for it.
  if (data == nullptr || size == 0 || crc == nullptr) return EFI_INVALID_PARAMETER;
  *crc = Crc32(data, size);
  return EFI_SUCCESS;
}

// There is no status to return, so the guard's answer is dropped and the copy is made in either
// case.
VOID EFIAPI CopyMemThunk(VOID* destination, const VOID* source, UINTN length) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  s.BootServiceEntry("CopyMem");
  if (length != 0) std::memmove(destination, source, length);  // overlapping buffers are allowed
}

VOID EFIAPI SetMemThunk(VOID* buffer, UINTN size, UINT8 value) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  s.BootServiceEntry("SetMem");
  // The argument order differs: SetMem takes size before value, memset value before size. The zero
  // test keeps a null buffer with no length away from memset, which must not be given a null
  // pointer even then.
  if (size != 0) std::memset(buffer, value, size);
}

EFI_STATUS EFIAPI CreateEventExThunk(EFI_EVENT_TYPE type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                     const VOID* context, const EFI_GUID* group, EFI_EVENT* event) {
  CoreState& s = S();
  const CallerScope caller(s, __builtin_return_address(0));
  if (!s.BootServiceEntry("CreateEventEx", kEventTpl)) return EFI_UNSUPPORTED;
  return s.CreateEvent(type, notifyTpl, notify, context, group, event);
}

}  // namespace

// Fills the table's service slots and leaves t->Hdr alone. By the UEFI rules the header's CRC
// covers these pointers, so it must be computed after this has run and again after a later change
// to a slot. The assignments also let the compiler check each thunk's signature against the
// table's type.
void CoreState::FillBootServices(EFI_BOOT_SERVICES* t) {
  t->RaiseTPL = RaiseTplThunk;
  t->RestoreTPL = RestoreTplThunk;
  t->AllocatePages = AllocatePagesThunk;
  t->FreePages = FreePagesThunk;
  t->GetMemoryMap = GetMemoryMapThunk;
  t->AllocatePool = AllocatePoolThunk;
  t->FreePool = FreePoolThunk;
  t->CreateEvent = CreateEventThunk;
  t->SetTimer = SetTimerThunk;
  t->WaitForEvent = WaitForEventThunk;
  t->SignalEvent = SignalEventThunk;
  t->CloseEvent = CloseEventThunk;
  t->CheckEvent = CheckEventThunk;
  t->InstallProtocolInterface = InstallProtocolInterfaceThunk;
  t->ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  t->UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  t->HandleProtocol = HandleProtocolThunk;
  // The UEFI layout has an unused slot between HandleProtocol and RegisterProtocolNotify; it is
  // nulled so that it holds no stray value.
  t->Reserved = nullptr;
  t->RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  t->LocateHandle = LocateHandleThunk;
  t->LocateDevicePath = LocateDevicePathThunk;
  t->InstallConfigurationTable = InstallConfigurationTableThunk;
  t->LoadImage = LoadImageThunk;
  t->StartImage = StartImageThunk;
  t->Exit = ExitThunk;
  t->UnloadImage = UnloadImageThunk;
  t->ExitBootServices = ExitBootServicesThunk;
  t->GetNextMonotonicCount = GetNextMonotonicCountThunk;
  t->Stall = StallThunk;
  t->SetWatchdogTimer = SetWatchdogTimerThunk;
  t->ConnectController = ConnectControllerThunk;
  t->DisconnectController = DisconnectControllerThunk;
  t->OpenProtocol = OpenProtocolThunk;
  t->CloseProtocol = CloseProtocolThunk;
  t->OpenProtocolInformation = OpenProtocolInformationThunk;
  t->ProtocolsPerHandle = ProtocolsPerHandleThunk;
  t->LocateHandleBuffer = LocateHandleBufferThunk;
  t->LocateProtocol = LocateProtocolThunk;
  t->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  t->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;
  t->CalculateCrc32 = CalculateCrc32Thunk;
  t->CopyMem = CopyMemThunk;
  t->SetMem = SetMemThunk;
  t->CreateEventEx = CreateEventExThunk;
}

}  // namespace emu
