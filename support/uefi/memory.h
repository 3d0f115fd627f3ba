// Memory types, allocation types and the memory descriptor.
#pragma once

#include "support/uefi/base.h"

// Supplies the vocabulary for allocating memory and reading the UEFI memory map. An allocation
// names a memory type, a placement rule and a page count, which EfiSizeToPages derives from bytes;
// the map reports the result as descriptors carrying a type, a page range and attribute bits. The
// fixed 32-bit enums and asserted offsets keep these values binary compatible with the firmware.
// EfiMaxMemoryType is a bound, not a type.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  EfiMaxMemoryType = 16,
};
static_assert(sizeof(EFI_MEMORY_TYPE) == 4);

// Decides how the address given to AllocatePages is read: ignored, taken as the highest allowed
// address, or taken as the exact start.
enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3,
};
static_assert(sizeof(EFI_ALLOCATE_TYPE) == 4);

inline constexpr UINTN EFI_PAGE_SIZE = 4096;
inline constexpr UINTN EFI_PAGE_SHIFT = 12;
// Rounds up: 0 gives 0, 1 and 4096 give 1, 4097 gives 8192 >> 12 = 2. The sum must fit in UINTN,
// so bytes may be at most 2^64 - 4096.
constexpr UINTN EfiSizeToPages(UINTN bytes) { return (bytes + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT; }

// Memory attribute bits (memory descriptors and GCD memory-space descriptors).
using EFI_MEMORY_ATTRIBUTES = FlagWord<struct EfiMemoryAttributesFamily, UINT64>;
static_assert(sizeof(EFI_MEMORY_ATTRIBUTES) == 8 && alignof(EFI_MEMORY_ATTRIBUTES) == 8);
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_UC{0x1};
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_WC{0x2};
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_WT{0x4};
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_WB{0x8};
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_UCE{0x10};
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_WP{0x1000};
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_RP{0x2000};
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_XP{0x4000};
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_RO{0x20000};
// Bit 63 marks a range that runtime services still need after ExitBootServices, so the operating
// system must keep it mapped.
inline constexpr EFI_MEMORY_ATTRIBUTES EFI_MEMORY_RUNTIME{0x8000000000000000ull};

struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;                         // EFI_MEMORY_TYPE
  EFI_PHYSICAL_ADDRESS PhysicalStart;  // 4 KiB aligned
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counts 4 KiB pages: a start of 0x100000 with 16 pages ends just before 0x110000.
  UINT64 NumberOfPages;
  EFI_MEMORY_ATTRIBUTES Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8 &&
              offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24 && offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);
inline constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;
