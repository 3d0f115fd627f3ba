// EFI_BLOCK_IO2_PROTOCOL: block access that can complete asynchronously through an event.
#pragma once

#include "support/uefi/block_io.h"

struct EFI_BLOCK_IO2_TOKEN {
  EFI_EVENT Event;               // signalled when the request completes; null: the call blocks
  EFI_STATUS TransactionStatus;  // the request's outcome
};
static_assert(sizeof(EFI_BLOCK_IO2_TOKEN) == 16 && offsetof(EFI_BLOCK_IO2_TOKEN, TransactionStatus) == 8);

struct EFI_BLOCK_IO2_PROTOCOL;
using EFI_BLOCK_RESET_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                              EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, VOID* Buffer);
using EFI_BLOCK_WRITE_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                               EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, VOID* Buffer);
using EFI_BLOCK_FLUSH_EX = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO2_PROTOCOL* This, EFI_BLOCK_IO2_TOKEN* Token);

struct EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA* Media;         // the medium in the device
  EFI_BLOCK_RESET_EX Reset;          // resets the device
  EFI_BLOCK_READ_EX ReadBlocksEx;    // reads whole blocks
  EFI_BLOCK_WRITE_EX WriteBlocksEx;  // writes whole blocks
  EFI_BLOCK_FLUSH_EX FlushBlocksEx;  // writes cached data to the medium
};
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 40);
static_assert(offsetof(EFI_BLOCK_IO2_PROTOCOL, Reset) == 8 && offsetof(EFI_BLOCK_IO2_PROTOCOL, ReadBlocksEx) == 16 &&
              offsetof(EFI_BLOCK_IO2_PROTOCOL, FlushBlocksEx) == 32);

inline constexpr EFI_GUID EFI_BLOCK_IO2_PROTOCOL_GUID = Guid("a77b2472-e282-4e9f-a245-c2c0e27bbcc1");
