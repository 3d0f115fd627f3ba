// EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL: block-level access to the storage behind a PI firmware
// volume.
#pragma once

#include "support/uefi/guid.h"

using EFI_FVB_ATTRIBUTES_2 = UINT32;

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL;
using EFI_FVB_GET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                                   EFI_FVB_ATTRIBUTES_2* Attributes);
using EFI_FVB_SET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                                   EFI_FVB_ATTRIBUTES_2* Attributes);
using EFI_FVB_GET_PHYSICAL_ADDRESS = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                                         EFI_PHYSICAL_ADDRESS* Address);
using EFI_FVB_GET_BLOCK_SIZE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba,
                                                   UINTN* BlockSize, UINTN* NumberOfBlocks);
using EFI_FVB_READ = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba, UINTN Offset,
                                         UINTN* NumBytes, UINT8* Buffer);
using EFI_FVB_WRITE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba, UINTN Offset,
                                          UINTN* NumBytes, UINT8* Buffer);
// Variadic: (first LBA, number of blocks) pairs ending with EFI_LBA_LIST_TERMINATOR.
using EFI_FVB_ERASE_BLOCKS = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, ...);

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL {
  EFI_FVB_GET_ATTRIBUTES GetAttributes;             // reads the block device's attributes
  EFI_FVB_SET_ATTRIBUTES SetAttributes;             // changes them
  EFI_FVB_GET_PHYSICAL_ADDRESS GetPhysicalAddress;  // base address of a memory-mapped volume
  EFI_FVB_GET_BLOCK_SIZE GetBlockSize;              // size of a block and of the run it starts
  EFI_FVB_READ Read;                                // reads bytes of a block
  EFI_FVB_WRITE Write;                              // writes bytes of a block
  EFI_FVB_ERASE_BLOCKS EraseBlocks;                 // erases runs of blocks
  EFI_HANDLE ParentHandle;                          // volume this one was extracted from, or null
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL) == 64);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, GetPhysicalAddress) == 16 &&
              offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, Read) == 32 &&
              offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, EraseBlocks) == 48 &&
              offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, ParentHandle) == 56);

inline constexpr EFI_LBA EFI_LBA_LIST_TERMINATOR = 0xFFFFFFFFFFFFFFFFull;

inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID = Guid("8f644fa9-e850-4db1-9ce2-0b44698e8da4");
