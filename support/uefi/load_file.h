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

inline constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID = Guid("56ec3091-954c-11d2-8e3f-00a0c969723b");
