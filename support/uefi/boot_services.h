// EFI_BOOT_SERVICES: the boot-services table and the types its members use.
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/memory.h"
#include "support/uefi/table_header.h"

// Event types.
// Event types (CreateEvent's Type).
using EFI_EVENT_TYPE = FlagWord<struct EfiEventTypeFamily, UINT32>;
// The word is passed by value to CreateEvent and CreateEventEx, so it must stay exactly as wide as
// a UINT32.
static_assert(sizeof(EFI_EVENT_TYPE) == 4);
inline constexpr EFI_EVENT_TYPE EVT_NONE{0};  // a plain event: neither a timer nor notifying
// SetTimer accepts only events created with this bit. It combines with a notify bit: EVT_TIMER |
// EVT_NOTIFY_SIGNAL is 0x80000200.
inline constexpr EFI_EVENT_TYPE EVT_TIMER{0x80000000};
inline constexpr EFI_EVENT_TYPE EVT_RUNTIME{0x40000000};
// The notification function is queued when a wait or check finds the event not yet signalled. Not
// to be combined with EVT_NOTIFY_SIGNAL.
inline constexpr EFI_EVENT_TYPE EVT_NOTIFY_WAIT{0x00000100};
// The notification function is queued when the event is signalled. WaitForEvent and CheckEvent
// refuse such an event with EFI_INVALID_PARAMETER.
inline constexpr EFI_EVENT_TYPE EVT_NOTIFY_SIGNAL{0x00000200};
// Contains the EVT_NOTIFY_SIGNAL bit (0x201 & 0x200 is 0x200), so a mask test matches both;
// compare the whole word to tell them apart.
inline constexpr EFI_EVENT_TYPE EVT_SIGNAL_EXIT_BOOT_SERVICES{0x00000201};
// Contains the EVT_RUNTIME and EVT_NOTIFY_SIGNAL bits as well, so mask tests for either succeed.
// Pass it whole rather than or-ing it with other types.
inline constexpr EFI_EVENT_TYPE EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE{0x60000202};

using EFI_EVENT_NOTIFY = VOID(EFIAPI*)(EFI_EVENT Event, VOID* Context);

// Selects how SetTimer reads TriggerTime, which counts units of 100 ns: 10000 with TimerRelative
// fires once after 1 ms, with TimerPeriodic every 1 ms. TimerCancel ignores it.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel = 0, TimerPeriodic = 1, TimerRelative = 2 };

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE = 0 };

// Decides which arguments of a handle search count: AllHandles ignores Protocol and SearchKey,
// ByProtocol uses Protocol, and ByRegisterNotify takes as SearchKey the Registration that
// RegisterProtocolNotify returned.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 };

// OpenProtocol attributes.
// OpenProtocol attributes.
using EFI_OPEN_PROTOCOL_ATTRIBUTES = FlagWord<struct EfiOpenProtocolFamily, UINT32>;
// Besides being an argument of OpenProtocol, the word is a field of the entry below, where a wider
// type would move OpenCount.
static_assert(sizeof(EFI_OPEN_PROTOCOL_ATTRIBUTES) == 4);
inline constexpr EFI_OPEN_PROTOCOL_ATTRIBUTES EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL{0x01};
// Fetches the interface without a matching CloseProtocol; the caller gets no notice when the
// interface is later removed.
inline constexpr EFI_OPEN_PROTOCOL_ATTRIBUTES EFI_OPEN_PROTOCOL_GET_PROTOCOL{0x02};
// Only asks whether the handle carries the protocol. No interface is returned, so Interface may be
// null.
inline constexpr EFI_OPEN_PROTOCOL_ATTRIBUTES EFI_OPEN_PROTOCOL_TEST_PROTOCOL{0x04};
// Used by a bus driver with the child as ControllerHandle; this record ties the child to its
// parent for recursive connects and disconnects.
inline constexpr EFI_OPEN_PROTOCOL_ATTRIBUTES EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER{0x08};
// Claims the protocol for one driver. Another agent's claim fails with EFI_ACCESS_DENIED, a repeat
// by the same agent and controller with EFI_ALREADY_STARTED.
inline constexpr EFI_OPEN_PROTOCOL_ATTRIBUTES EFI_OPEN_PROTOCOL_BY_DRIVER{0x10};
// Has drivers that hold the protocol BY_DRIVER disconnected first. A driver may combine both bits,
// 0x10 | 0x20 = 0x30, to keep others out while it manages the device.
inline constexpr EFI_OPEN_PROTOCOL_ATTRIBUTES EFI_OPEN_PROTOCOL_EXCLUSIVE{0x20};

// One usage record of a protocol on a handle. OpenProtocolInformation returns a pool array of
// EntryCount of these, which the caller releases with FreePool.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  EFI_OPEN_PROTOCOL_ATTRIBUTES Attributes;
  // Opens with the same agent, controller and attributes share one entry and are counted here.
  UINT32 OpenCount;
};
// Two 8-byte handles and two 4-byte words fill 24 bytes without padding. This is also the array
// stride, so a different size would misread every entry after the first.
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24);
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, ControllerHandle) == 8 &&
              offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, Attributes) == 16 &&
              offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, OpenCount) == 20);

using EFI_RAISE_TPL = EFI_TPL(EFIAPI*)(EFI_TPL NewTpl);
using EFI_RESTORE_TPL = VOID(EFIAPI*)(EFI_TPL OldTpl);
using EFI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI*)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS* Memory);
using EFI_FREE_PAGES = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_GET_MEMORY_MAP = EFI_STATUS(EFIAPI*)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                               UINTN* DescriptorSize, UINT32* DescriptorVersion);
using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI*)(VOID* Buffer);
using EFI_CREATE_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT_TYPE Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID* NotifyContext, EFI_EVENT* Event);
using EFI_SET_TIMER = EFI_STATUS(EFIAPI*)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
using EFI_WAIT_FOR_EVENT = EFI_STATUS(EFIAPI*)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
using EFI_SIGNAL_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CLOSE_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CHECK_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID* Interface);
using EFI_REINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                             VOID* OldInterface, VOID* NewInterface);
using EFI_UNINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                             VOID* Interface);
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
using EFI_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, EFI_EVENT Event,
                                                         VOID** Registration);
using EFI_LOCATE_HANDLE = EFI_STATUS(EFIAPI*)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                              VOID* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
using EFI_LOCATE_DEVICE_PATH = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                                   EFI_HANDLE* Device);
using EFI_INSTALL_CONFIGURATION_TABLE = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, VOID* Table);
using EFI_IMAGE_LOAD = EFI_STATUS(EFIAPI*)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* SourceBuffer, UINTN SourceSize,
                                           EFI_HANDLE* ImageHandle);
using EFI_IMAGE_START = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
using EFI_EXIT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16* ExitData);
using EFI_IMAGE_UNLOAD = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle);
using EFI_EXIT_BOOT_SERVICES = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN MapKey);
using EFI_GET_NEXT_MONOTONIC_COUNT = EFI_STATUS(EFIAPI*)(UINT64* Count);
using EFI_STALL = EFI_STATUS(EFIAPI*)(UINTN Microseconds);
using EFI_SET_WATCHDOG_TIMER = EFI_STATUS(EFIAPI*)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16* WatchdogData);
using EFI_CONNECT_CONTROLLER = EFI_STATUS(EFIAPI*)(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive);
using EFI_DISCONNECT_CONTROLLER = EFI_STATUS(EFIAPI*)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);
using EFI_OPEN_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                              EFI_OPEN_PROTOCOL_ATTRIBUTES Attributes);
using EFI_CLOSE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                               EFI_HANDLE ControllerHandle);
using EFI_OPEN_PROTOCOL_INFORMATION = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
                                                          UINTN* EntryCount);
using EFI_PROTOCOLS_PER_HANDLE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                                     UINTN* ProtocolBufferCount);
using EFI_LOCATE_HANDLE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                                     VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
// Variadic: pairs of (protocol GUID pointer, interface pointer) ending with a null GUID pointer.
using EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI*)(EFI_HANDLE* Handle, ...);
using EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, ...);
using EFI_CALCULATE_CRC32 = EFI_STATUS(EFIAPI*)(const VOID* Data, UINTN DataSize, UINT32* Crc32);
using EFI_COPY_MEM = VOID(EFIAPI*)(VOID* Destination, const VOID* Source, UINTN Length);
using EFI_SET_MEM = VOID(EFIAPI*)(VOID* Buffer, UINTN Size, UINT8 Value);
using EFI_CREATE_EVENT_EX = EFI_STATUS(EFIAPI*)(EFI_EVENT_TYPE Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                const VOID* NotifyContext, const EFI_GUID* EventGroup,
                                                EFI_EVENT* Event);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;                                       // raises the task priority level
  EFI_RESTORE_TPL RestoreTPL;                                   // restores it and dispatches pending notifications
  EFI_ALLOCATE_PAGES AllocatePages;                             // allocates 4 KiB pages
  EFI_FREE_PAGES FreePages;                                     // frees pages
  EFI_GET_MEMORY_MAP GetMemoryMap;                              // returns the current memory map
  EFI_ALLOCATE_POOL AllocatePool;                               // allocates pool memory of a type
  EFI_FREE_POOL FreePool;                                       // frees pool memory
  EFI_CREATE_EVENT CreateEvent;                                 // creates an event
  EFI_SET_TIMER SetTimer;                                       // arms a timer event
  EFI_WAIT_FOR_EVENT WaitForEvent;                              // waits until one of a set of events is signalled
  EFI_SIGNAL_EVENT SignalEvent;                                 // signals an event (and its group)
  EFI_CLOSE_EVENT CloseEvent;                                   // closes an event
  EFI_CHECK_EVENT CheckEvent;                                   // tests a wait event
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;      // installs one protocol
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;  // replaces an interface
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;  // removes one protocol
  EFI_HANDLE_PROTOCOL HandleProtocol;                           // queries a handle for a protocol
  VOID* Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;        // signals an event on installations
  EFI_LOCATE_HANDLE LocateHandle;                             // lists handles into a caller buffer
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;                    // finds the handle nearest a device path
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;  // adds, replaces or removes a table
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;  // busy-waits a number of microseconds
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  EFI_CONNECT_CONTROLLER ConnectController;        // connects drivers to a controller
  EFI_DISCONNECT_CONTROLLER DisconnectController;  // disconnects them
  EFI_OPEN_PROTOCOL OpenProtocol;                  // opens a protocol on a handle for an agent
  EFI_CLOSE_PROTOCOL CloseProtocol;                // closes it
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;  // lists handles into a pool buffer
  EFI_LOCATE_PROTOCOL LocateProtocol;           // returns the first instance of a protocol
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32 CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;  // creates an event, optionally in a group
};
// A 24-byte header plus 44 slots of 8 bytes, the reserved one included: 24 + 352 = 376.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376);
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert(offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 40);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePages) == 48);
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 56);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 72);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80);
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 96);
static_assert(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112);
static_assert(offsetof(EFI_BOOT_SERVICES, CheckEvent) == 120);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 136);
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 144);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152);
// HandleProtocol at 152 is followed by the reserved slot at 160, hence 168 here.
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 176);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 184);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192);
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200);
// Also pins the three unchecked services after LoadImage: four slots from 200 lead to 232.
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 232);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 248);
static_assert(offsetof(EFI_BOOT_SERVICES, ConnectController) == 264);
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 272);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseProtocol) == 288);
static_assert(offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle) == 304);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 328);
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 336);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344);
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == 352);
static_assert(offsetof(EFI_BOOT_SERVICES, SetMem) == 360);
// The last slot: 368 + 8 reaches the asserted size of 376, so nothing follows it.
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368);
