// PI hand-off blocks: the generic header and the HOB types the drivers read.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/memory.h"

// Lays out the records of the PI hand-off block list that the early firmware phase leaves in
// memory for later drivers to read. Each record starts with the generic header, so a reader checks
// HobType, views the same address as the matching structure, and moves on by HobLength until it
// meets EFI_HOB_TYPE_END_OF_HOB_LIST. Some type numbers have no structure here and can only be
// recognised or stepped over. The assertions pin sizes and offsets because the records are written
// by other firmware, so a field cannot be moved or resized.
inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
inline constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
inline constexpr UINT16 EFI_HOB_TYPE_FV2 = 0x0009;
inline constexpr UINT16 EFI_HOB_TYPE_UEFI_CAPSULE = 0x000B;
inline constexpr UINT16 EFI_HOB_TYPE_FV3 = 0x000C;
// A record of this type carries nothing, but its HobLength still leads to the next header.
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;    // one of EFI_HOB_TYPE_*
  UINT16 HobLength;  // bytes from this header to the next one
  // Fills the header to 8 bytes, so 64-bit fields placed right after it are naturally aligned.
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);
static_assert(offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2);

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version) == 8 &&
              offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12 &&
              offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16 &&
              offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48);

// The payload size is not stored: it is HobLength - 24, and may include padding because records
// are kept to multiples of 8 bytes. Ten bytes of data give 24 + 10 = 34, rounded up to 40, so a
// reader sees 16.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;  // identifies the data that follows at offset 24
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8);

struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME, BaseAddress) == 8 && offsetof(EFI_HOB_FIRMWARE_VOLUME, Length) == 16);

struct EFI_HOB_FIRMWARE_VOLUME2 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;    // name of the volume
  EFI_GUID FileName;  // the file it was extracted from
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME2, BaseAddress) == 8 &&
              offsetof(EFI_HOB_FIRMWARE_VOLUME2, Length) == 16 && offsetof(EFI_HOB_FIRMWARE_VOLUME2, FvName) == 24 &&
              offsetof(EFI_HOB_FIRMWARE_VOLUME2, FileName) == 40);

struct EFI_HOB_FIRMWARE_VOLUME3 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  // One byte at offset 28; three bytes of padding follow, since EFI_GUID is 4-byte aligned. The
  // two names below are meaningful only when this is true.
  BOOLEAN ExtractedFv;  // the volume was extracted from a file of another volume
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME3, AuthenticationStatus) == 24 &&
              offsetof(EFI_HOB_FIRMWARE_VOLUME3, ExtractedFv) == 28 &&
              offsetof(EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32 && offsetof(EFI_HOB_FIRMWARE_VOLUME3, FileName) == 48);

struct EFI_HOB_CPU {
  EFI_HOB_GENERIC_HEADER Header;
  // A width in address bits, not bytes: 39 means 2^39 bytes, or 512 GiB.
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
};
static_assert(sizeof(EFI_HOB_CPU) == 16);
static_assert(offsetof(EFI_HOB_CPU, SizeOfMemorySpace) == 8 && offsetof(EFI_HOB_CPU, SizeOfIoSpace) == 9);
