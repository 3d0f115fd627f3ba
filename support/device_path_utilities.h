// Device path utilities: validation, size, copy and join of device paths, and the path of a
// handle. Paths reach the drivers from outside (image file paths, handles' paths, load options),
// so every routine validates before it trusts a node length, and reports failure as null (or 0,
// or FALSE), never as a status. Copies are boot-services pool buffers owned by the caller, who
// frees them with FreePool.
#pragma once

#include "support/uefi/device_path.h"

// "No bound": the path may be as long as its nodes say (the caller knows nothing of its buffer).
inline constexpr UINTN kDevicePathNoSizeLimit = ~static_cast<UINTN>(0);

// The lone end-of-entire-path node (0x7F, 0xFF, length 4): the empty path.
extern const EFI_DEVICE_PATH_PROTOCOL gEndEntireDevicePath;

// Node helpers. A node's length is read from its header, so these are only safe on nodes of a
// path that passed DevicePathIsWellFormed.
inline bool IsDevicePathEndEntire(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
inline bool IsDevicePathEndInstance(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}
inline const EFI_DEVICE_PATH_PROTOCOL* NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(node) +
                                                           DevicePathNodeLength(node));
}

// TRUE when the path is non-null, every node before the end-of-entire-path node is at least 4
// bytes long, the running total of node lengths neither overflows nor leaves no room for the end
// node, every file-path node holds a terminated UTF-16 name, and the end node is 4 bytes long.
// With a maximum size, the whole path, end node included, must also lie within that many bytes
// from its start; nothing beyond that bound is read.
BOOLEAN DevicePathIsWellFormed(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN maxSize = kDevicePathNoSizeLimit);

// Size in bytes, end node included; 0 for a null or malformed path.
UINTN DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL* path);

// A pool copy of a well-formed path; null for a null or malformed path or when pool runs out.
EFI_DEVICE_PATH_PROTOCOL* DevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL* path);

// A new path: the nodes of the first followed by those of the second, one end node. A null
// operand stands for the empty path; null when an operand present is malformed or pool runs out.
EFI_DEVICE_PATH_PROTOCOL* DevicePathAppend(const EFI_DEVICE_PATH_PROTOCOL* first,
                                           const EFI_DEVICE_PATH_PROTOCOL* second);

// A new path: the path followed by the single node. A null node gives a copy of the path; a node
// shorter than its header, or one that would make the path malformed, gives null.
EFI_DEVICE_PATH_PROTOCOL* DevicePathAppendNode(const EFI_DEVICE_PATH_PROTOCOL* path,
                                               const EFI_DEVICE_PATH_PROTOCOL* node);

// The device path installed on the handle, or null. It belongs to the handle, not to the caller.
EFI_DEVICE_PATH_PROTOCOL* DevicePathOfHandle(EFI_HANDLE handle);
