// EFI_LOADED_IMAGE_PROTOCOL: installed by the core on every image handle it creates.
#pragma once

#include "support/uefi/system_table.h"

inline constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;                     // EFI_LOADED_IMAGE_PROTOCOL_REVISION
  EFI_HANDLE ParentHandle;             // image that loaded this one (null for the core's own)
  EFI_SYSTEM_TABLE* SystemTable;       // the system table handed to the image
  EFI_HANDLE DeviceHandle;             // device the image was loaded from
  EFI_DEVICE_PATH_PROTOCOL* FilePath;  // file path of the image on that device
  VOID* Reserved;
  UINT32 LoadOptionsSize;         // bytes of LoadOptions
  VOID* LoadOptions;              // options the image was started with
  VOID* ImageBase;                // where the image was loaded
  UINT64 ImageSize;               // bytes of the loaded image
  EFI_MEMORY_TYPE ImageCodeType;  // memory type of its code sections
  EFI_MEMORY_TYPE ImageDataType;  // memory type of its data sections
  EFI_IMAGE_UNLOAD Unload;        // unload function, null when the image cannot be unloaded
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);
static_assert(
    offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8 && offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 16 &&
    offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24 && offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32 &&
    offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48 &&
    offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56 && offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64 &&
    offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72 && offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80 &&
    offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 84 && offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88);

inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = Guid("5b1b31a1-9562-11d2-8e3f-00a0c969723b");
// The device path of the image as loaded (memory-mapped or file path), on the same handle.
inline constexpr EFI_GUID EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID = Guid("bc62157e-3e33-4fec-9920-2d3b36d750df");
