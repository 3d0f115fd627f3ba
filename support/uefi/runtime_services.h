// EFI_RUNTIME_SERVICES: the runtime-services table and the types its members use.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/memory.h"
#include "support/uefi/table_header.h"
#include "support/uefi/time.h"

// Variable attributes.
// Variable attributes.
using EFI_VARIABLE_ATTRIBUTES = FlagWord<struct EfiVariableAttributesFamily, UINT32>;
// The attribute word crosses the firmware boundary by value in SetVariable and by pointer in
// GetVariable, which writes exactly a UINT32, so the wrapper must add no bytes.
static_assert(sizeof(EFI_VARIABLE_ATTRIBUTES) == 4);
// Without this bit the variable lives in volatile storage and is lost at reset.
inline constexpr EFI_VARIABLE_ATTRIBUTES EFI_VARIABLE_NON_VOLATILE{0x01};
inline constexpr EFI_VARIABLE_ATTRIBUTES EFI_VARIABLE_BOOTSERVICE_ACCESS{0x02};
// Must be combined with EFI_VARIABLE_BOOTSERVICE_ACCESS; SetVariable rejects runtime access alone.
inline constexpr EFI_VARIABLE_ATTRIBUTES EFI_VARIABLE_RUNTIME_ACCESS{0x04};
inline constexpr EFI_VARIABLE_ATTRIBUTES EFI_VARIABLE_HARDWARE_ERROR_RECORD{0x08};
inline constexpr EFI_VARIABLE_ATTRIBUTES EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS{0x10};
// With this bit, the data given to SetVariable starts with an authentication descriptor, and
// DataSize counts it along with the payload.
inline constexpr EFI_VARIABLE_ATTRIBUTES EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS{0x20};
// Acts on a single SetVariable call and is not stored with the variable, so GetVariable does not
// report it. With it set, a size of 0 does not delete.
inline constexpr EFI_VARIABLE_ATTRIBUTES EFI_VARIABLE_APPEND_WRITE{0x40};
// The attributes of the non-volatile global variables (load options and their order variables,
// console device paths, "BootNext").
// No attributes: what a SetVariable call that deletes a variable passes.
inline constexpr EFI_VARIABLE_ATTRIBUTES kNoVariableAttributes{0};
// Combines 0x01, 0x02 and 0x04 into 0x07. Rewriting an existing variable with different attributes
// fails with EFI_INVALID_PARAMETER, so writers of these variables need the same set.
inline constexpr EFI_VARIABLE_ATTRIBUTES kNonVolatileGlobalVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Vendor namespace of the architecturally defined variables. A variable is identified by name and
// GUID together, so the same name under another GUID is a different variable.
inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = Guid("8be4df61-93ca-11d2-aa0d-00e098032b8c");

// Bits of the "OsIndications" and "OsIndicationsSupported" global variables.
inline constexpr UINT64 EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x0000000000000001;

// The fixed UINT32 base keeps the size at 4 bytes, which matters where QueryCapsuleCapabilities
// writes a value through a pointer.
enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  // ResetData then begins with a null-terminated string followed by an EFI_GUID that names the
  // reset.
  EfiResetPlatformSpecific = 3,
};

struct EFI_CAPSULE_HEADER;

using EFI_GET_TIME = EFI_STATUS(EFIAPI*)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
using EFI_SET_TIME = EFI_STATUS(EFIAPI*)(EFI_TIME* Time);
using EFI_GET_WAKEUP_TIME = EFI_STATUS(EFIAPI*)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
using EFI_SET_WAKEUP_TIME = EFI_STATUS(EFIAPI*)(BOOLEAN Enable, EFI_TIME* Time);
using EFI_SET_VIRTUAL_ADDRESS_MAP = EFI_STATUS(EFIAPI*)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR* VirtualMap);
using EFI_CONVERT_POINTER = EFI_STATUS(EFIAPI*)(UINTN DebugDisposition, VOID** Address);
using EFI_GET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             EFI_VARIABLE_ATTRIBUTES* Attributes, UINTN* DataSize, VOID* Data);
using EFI_GET_NEXT_VARIABLE_NAME = EFI_STATUS(EFIAPI*)(UINTN* VariableNameSize, CHAR16* VariableName,
                                                       EFI_GUID* VendorGuid);
using EFI_SET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             EFI_VARIABLE_ATTRIBUTES Attributes, UINTN DataSize, const VOID* Data);
using EFI_GET_NEXT_HIGH_MONO_COUNT = EFI_STATUS(EFIAPI*)(UINT32* HighCount);
using EFI_RESET_SYSTEM = VOID(EFIAPI*)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID* ResetData);
using EFI_UPDATE_CAPSULE = EFI_STATUS(EFIAPI*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
using EFI_QUERY_CAPSULE_CAPABILITIES = EFI_STATUS(EFIAPI*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                                           UINT64* MaximumCapsuleSize, EFI_RESET_TYPE* ResetType);
using EFI_QUERY_VARIABLE_INFO = EFI_STATUS(EFIAPI*)(EFI_VARIABLE_ATTRIBUTES Attributes,
                                                    UINT64* MaximumVariableStorageSize,
                                                    UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME GetTime;  // reads the real-time clock
  EFI_SET_TIME SetTime;  // sets it
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;              // converts a pointer to its virtual address
  EFI_GET_VARIABLE GetVariable;                    // reads a variable (size probe with a short buffer)
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;  // enumerates variables
  EFI_SET_VARIABLE SetVariable;                    // writes or (size 0) deletes a variable
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;  // resets the platform
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;  // storage sizes for a set of attributes
};
// The 24-byte header plus fourteen 8-byte function pointers: 24 + 14 * 8 = 136.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetTime) == 32);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 56);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ConvertPointer) == 64);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 80);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88);
// Ten pointers precede ResetSystem, so its offset is 24 + 10 * 8 = 104. This also covers the
// unchecked GetNextHighMonotonicCount slot before it.
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104);
// The last slot, at 24 + 13 * 8 = 128; it confirms that the two capsule entries before it take 8
// bytes each.
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128);
