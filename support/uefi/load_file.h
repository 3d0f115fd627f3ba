// EFI_LOAD_FILE_PROTOCOL: a device that hands out files by device path (network boot, built-in
// image stores).
#pragma once

#include "support/uefi/device_path.h"

struct EFI_LOAD_FILE_PROTOCOL;
// Copies the file named by FilePath into Buffer; EFI_BUFFER_TOO_SMALL with *BufferSize set when it
// does not fit (a null Buffer asks for the size).
using EFI_LOAD_FILE = EFI_STATUS(EFIAPI*)(EFI_LOAD_FILE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                          BOOLEAN BootPolicy, UINTN* BufferSize, VOID* Buffer);
struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE LoadFile;  // the only member
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);

inline constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID = {
    0x56ec3091, 0x954c, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
