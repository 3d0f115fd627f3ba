// EFI_BLOCK_IO_PROTOCOL and the media description it shares with EFI_BLOCK_IO2_PROTOCOL.
#pragma once

#include "support/uefi/guid.h"

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;                           // changes whenever the medium changes
  BOOLEAN RemovableMedia;                   // TRUE: the medium can be removed (USB stick, optical disc)
  BOOLEAN MediaPresent;                     // a medium is in the device
  BOOLEAN LogicalPartition;                 // TRUE: this is a partition, not the whole device
  BOOLEAN ReadOnly;                         // writes are refused
  BOOLEAN WriteCaching;                     // writes are cached
  UINT32 BlockSize;                         // bytes per logical block
  UINT32 IoAlign;                           // required buffer alignment, 0 or 1 for none
  EFI_LBA LastBlock;                        // last logical block of the device
  EFI_LBA LowestAlignedLba;                 // revision 2: first logical block aligned to a physical one
  UINT32 LogicalBlocksPerPhysicalBlock;     // revision 2
  UINT32 OptimalTransferLengthGranularity;  // revision 3: in logical blocks
};
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4 && offsetof(EFI_BLOCK_IO_MEDIA, MediaPresent) == 5 &&
              offsetof(EFI_BLOCK_IO_MEDIA, LogicalPartition) == 6 && offsetof(EFI_BLOCK_IO_MEDIA, ReadOnly) == 7 &&
              offsetof(EFI_BLOCK_IO_MEDIA, WriteCaching) == 8 && offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12 &&
              offsetof(EFI_BLOCK_IO_MEDIA, IoAlign) == 16 && offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24 &&
              offsetof(EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32 &&
              offsetof(EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock) == 40 &&
              offsetof(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44);

inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = 0x0002001F;

struct EFI_BLOCK_IO_PROTOCOL;
using EFI_BLOCK_RESET = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                           VOID* Buffer);
using EFI_BLOCK_WRITE = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                            VOID* Buffer);
using EFI_BLOCK_FLUSH = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;              // EFI_BLOCK_IO_PROTOCOL_REVISION*
  EFI_BLOCK_IO_MEDIA* Media;    // the medium in the device
  EFI_BLOCK_RESET Reset;        // resets the device
  EFI_BLOCK_READ ReadBlocks;    // reads whole blocks
  EFI_BLOCK_WRITE WriteBlocks;  // writes whole blocks
  EFI_BLOCK_FLUSH FlushBlocks;  // writes cached data to the medium
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8 && offsetof(EFI_BLOCK_IO_PROTOCOL, Reset) == 16 &&
              offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 24 && offsetof(EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == 40);

inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = Guid("964e5b21-6459-11d2-8e39-00a0c969723b");
