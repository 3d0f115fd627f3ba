// EFI_DXE_SERVICES: the PI DXE services table (global coherency domain, dispatcher).
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/memory.h"
#include "support/uefi/table_header.h"

// Describes the firmware's table for managing address space and driver dispatch, as seen by a
// caller. A range of memory or I/O space is first added with a type, then allocated, and later
// freed and removed in the reverse order. The descriptor structs report the state of such ranges,
// while the enums select a range type or a search strategy. The layouts are a binary contract with
// the firmware, so values, field order and sizes must stay as they are, and the static asserts
// stop the build if a size or a checked offset moves.
enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent = 0,
  EfiGcdMemoryTypeReserved = 1,
  EfiGcdMemoryTypeSystemMemory = 2,
  EfiGcdMemoryTypeMemoryMappedIo = 3,
  EfiGcdMemoryTypePersistent = 4,
  EfiGcdMemoryTypeMoreReliable = 5,
  EfiGcdMemoryTypeUnaccepted = 6,
  EfiGcdMemoryTypeMaximum = 7,
};

// Numbered separately from the memory types: 2 is usable I/O here but system memory there, so the
// two enums must not be mixed. The Maximum value is a bound, not a type.
enum EFI_GCD_IO_TYPE : UINT32 {
  EfiGcdIoTypeNonExistent = 0,
  EfiGcdIoTypeReserved = 1,
  EfiGcdIoTypeIo = 2,
  EfiGcdIoTypeMaximum = 3,
};

// Tells the allocate calls how to read *BaseAddress on input: ignored for the AnySearch modes, an
// upper limit for the MaxAddress modes, and the exact base for EfiGcdAllocateAddress.
enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp = 0,
  EfiGcdAllocateMaxAddressSearchBottomUp = 1,
  EfiGcdAllocateAddress = 2,
  EfiGcdAllocateAnySearchTopDown = 3,
  EfiGcdAllocateMaxAddressSearchTopDown = 4,
  EfiGcdMaxAllocateType = 5,
};

struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;    // first byte of the range
  UINT64 Length;                       // bytes in the range
  EFI_MEMORY_ATTRIBUTES Capabilities;  // attributes the range supports
  EFI_MEMORY_ATTRIBUTES Attributes;    // attributes currently set
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;  // owner of an allocated range
  EFI_HANDLE DeviceHandle;
};
// Six 8-byte fields plus the 4-byte enum and its padding give 6 * 8 + 8 = 56. This is also the
// stride when walking the array from GetMemorySpaceMap.
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Length) == 8 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Capabilities) == 16 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Attributes) == 24 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 32 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 40 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, DeviceHandle) == 48);

// I/O counterpart of the memory descriptor, without capabilities or attributes, so the type
// follows Length directly at offset 16.
struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
// Four 8-byte fields plus the padded enum: 4 * 8 + 8 = 40.
static_assert(sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, Length) == 8 &&
              offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, GcdIoType) == 16 &&
              offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, ImageHandle) == 24 &&
              offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, DeviceHandle) == 32);

using EFI_ADD_MEMORY_SPACE = EFI_STATUS(EFIAPI*)(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                                 UINT64 Length, EFI_MEMORY_ATTRIBUTES Capabilities);
using EFI_ALLOCATE_MEMORY_SPACE = EFI_STATUS(EFIAPI*)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                      EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment, UINT64 Length,
                                                      EFI_PHYSICAL_ADDRESS* BaseAddress, EFI_HANDLE ImageHandle,
                                                      EFI_HANDLE DeviceHandle);
using EFI_FREE_MEMORY_SPACE = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
using EFI_REMOVE_MEMORY_SPACE = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
using EFI_GET_MEMORY_SPACE_DESCRIPTOR = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                            EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
using EFI_SET_MEMORY_SPACE_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                            EFI_MEMORY_ATTRIBUTES Attributes);
using EFI_SET_MEMORY_SPACE_CAPABILITIES = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                              EFI_MEMORY_ATTRIBUTES Capabilities);
using EFI_GET_MEMORY_SPACE_MAP = EFI_STATUS(EFIAPI*)(UINTN* NumberOfDescriptors,
                                                     EFI_GCD_MEMORY_SPACE_DESCRIPTOR** MemorySpaceMap);
using EFI_ADD_IO_SPACE = EFI_STATUS(EFIAPI*)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                             UINT64 Length);
using EFI_ALLOCATE_IO_SPACE = EFI_STATUS(EFIAPI*)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType,
                                                  UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS* BaseAddress,
                                                  EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
using EFI_FREE_IO_SPACE = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
using EFI_REMOVE_IO_SPACE = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
using EFI_GET_IO_SPACE_DESCRIPTOR = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                        EFI_GCD_IO_SPACE_DESCRIPTOR* Descriptor);
using EFI_GET_IO_SPACE_MAP = EFI_STATUS(EFIAPI*)(UINTN* NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR** IoSpaceMap);
using EFI_DISPATCH = EFI_STATUS(EFIAPI*)();
using EFI_SCHEDULE = EFI_STATUS(EFIAPI*)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName);
using EFI_TRUST = EFI_STATUS(EFIAPI*)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName);
using EFI_PROCESS_FIRMWARE_VOLUME = EFI_STATUS(EFIAPI*)(const VOID* FirmwareVolumeHeader, UINTN Size,
                                                        EFI_HANDLE* FirmwareVolumeHandle);

// Calls are reached by position, so inserting, removing or reordering a member would make every
// later call jump to the wrong service.
struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_ADD_MEMORY_SPACE AddMemorySpace;
  // *BaseAddress is both input and output, and receives the chosen base. Alignment is a
  // power-of-two exponent, not a byte count: 12 asks for a 4096-byte boundary.
  EFI_ALLOCATE_MEMORY_SPACE AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;  // the descriptor containing an address
  EFI_SET_MEMORY_SPACE_ATTRIBUTES SetMemorySpaceAttributes;  // changes the attributes of a range
  // The map is returned in a pool buffer that the caller must free.
  EFI_GET_MEMORY_SPACE_MAP GetMemorySpaceMap;
  EFI_ADD_IO_SPACE AddIoSpace;
  EFI_ALLOCATE_IO_SPACE AllocateIoSpace;
  EFI_FREE_IO_SPACE FreeIoSpace;
  EFI_REMOVE_IO_SPACE RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR GetIoSpaceDescriptor;
  // As with the memory map, the caller frees the returned array.
  EFI_GET_IO_SPACE_MAP GetIoSpaceMap;
  // Runs drivers whose dependencies are met; it must not be re-entered from a driver that is being
  // dispatched.
  EFI_DISPATCH Dispatch;
  // Releases a file whose dependency expression holds it back until requested; a later Dispatch is
  // what actually runs it.
  EFI_SCHEDULE Schedule;
  EFI_TRUST Trust;
  // Takes a volume image already in memory and yields a handle for it, making its drivers
  // available to the dispatcher.
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  // Kept apart from the other memory calls because its slot is fixed at 160; placing it beside
  // them would shift the members after it by 8 bytes.
  EFI_SET_MEMORY_SPACE_CAPABILITIES SetMemorySpaceCapabilities;
};
// A 24-byte header plus 18 pointers of 8 bytes: 24 + 144 = 168, which holds only for 64-bit
// targets.
static_assert(sizeof(EFI_DXE_SERVICES) == 168);
static_assert(offsetof(EFI_DXE_SERVICES, AddMemorySpace) == 24);
// Fifth pointer after the header: 24 + 4 * 8 = 56.
static_assert(offsetof(EFI_DXE_SERVICES, GetMemorySpaceDescriptor) == 56);
static_assert(offsetof(EFI_DXE_SERVICES, SetMemorySpaceAttributes) == 64);
static_assert(offsetof(EFI_DXE_SERVICES, GetMemorySpaceMap) == 72);
// Seventeenth pointer, 24 + 16 * 8 = 152; this also catches a slot lost or added among the I/O and
// dispatcher members, which have no checks of their own.
static_assert(offsetof(EFI_DXE_SERVICES, ProcessFirmwareVolume) == 152);
static_assert(offsetof(EFI_DXE_SERVICES, SetMemorySpaceCapabilities) == 160);
