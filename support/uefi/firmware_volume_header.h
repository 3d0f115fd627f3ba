// EFI_FIRMWARE_VOLUME_HEADER: the header at the start of every PI firmware volume.
#pragma once

#include "support/uefi/guid.h"

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;  // blocks in this run; a {0, 0} entry ends the map
  UINT32 Length;     // bytes per block of the run
};
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8 && offsetof(EFI_FV_BLOCK_MAP_ENTRY, Length) == 4);

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];                // zero; reserved for the processor reset vector
  EFI_GUID FileSystemGuid;             // format of the file system inside the volume
  UINT64 FvLength;                     // bytes of the whole volume, header included
  UINT32 Signature;                    // EFI_FVH_SIGNATURE
  UINT32 Attributes;                   // EFI_FVB_ATTRIBUTES_2 of the volume
  UINT16 HeaderLength;                 // bytes of the header, block map included
  UINT16 Checksum;                     // makes the 16-bit sum of the header zero
  UINT16 ExtHeaderOffset;              // offset of the extended header, 0 when there is none
  UINT8 Reserved[1];                   // zero
  UINT8 Revision;                      // EFI_FVH_REVISION
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];  // block runs, ended by a {0, 0} entry
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56);

inline constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
inline constexpr UINT8 EFI_FVH_REVISION = 0x02;

inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = Guid("8c8ce578-8a3d-4f1c-9935-896185c32dd3");
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM3_GUID = Guid("5473c07a-3dcb-4dca-bd6f-1e9689e7349a");
