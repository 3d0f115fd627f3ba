#include "support/device_path_utilities.h"

#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/uefi/device_path_nodes.h"

const EFI_DEVICE_PATH_PROTOCOL gEndEntireDevicePath = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

namespace {

// The largest running total that still leaves room for the 4-byte end node.
constexpr UINT64 kLargestTotalBeforeEnd = ~static_cast<UINT64>(0) - END_DEVICE_PATH_LENGTH;

// A file-path node must carry at least one whole UTF-16 character, and its last one is the NUL.
bool FilePathNodeIsTerminated(const UINT8* node, UINT16 length) {
  if (length < SIZE_OF_FILEPATH_DEVICE_PATH + sizeof(CHAR16)) return false;
  if (((length - SIZE_OF_FILEPATH_DEVICE_PATH) % sizeof(CHAR16)) != 0) return false;
  return node[length - 2] == 0 && node[length - 1] == 0;
}

// Walks the path within maxSize bytes; on success stores the size, end node included.
bool MeasureDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN maxSize, UINT64* size) {
  if (path == nullptr) return false;
  const UINT8* start = reinterpret_cast<const UINT8*>(path);
  UINT64 total = 0;  // invariant: total <= maxSize
  for (;;) {
    // The header must lie within the bound before any of it is read.
    if (maxSize - total < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
    const UINT8* node = start + total;
    const UINT16 length = DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(node));
    if (node[0] == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      if (length != END_DEVICE_PATH_LENGTH) return false;
      *size = total + END_DEVICE_PATH_LENGTH;
      return true;
    }
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
    if (length > maxSize - total) return false;  // the node runs past the bound
    if (total > ~static_cast<UINT64>(0) - length) return false;
    if (node[0] == MEDIA_DEVICE_PATH && node[1] == MEDIA_FILEPATH_DP && !FilePathNodeIsTerminated(node, length))
      return false;
    total += length;
    if (total > kLargestTotalBeforeEnd) return false;
  }
}

}  // namespace

BOOLEAN DevicePathIsWellFormed(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN maxSize) {
  UINT64 size = 0;
  return MeasureDevicePath(path, maxSize, &size) ? kTrue : kFalse;
}

UINTN DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  UINT64 size = 0;
  return MeasureDevicePath(path, kDevicePathNoSizeLimit, &size) ? size : 0;
}

EFI_DEVICE_PATH_PROTOCOL* DevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const UINTN size = DevicePathByteSize(path);
  if (size == 0) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolDuplicate(size, path));
}

EFI_DEVICE_PATH_PROTOCOL* DevicePathAppend(const EFI_DEVICE_PATH_PROTOCOL* first,
                                           const EFI_DEVICE_PATH_PROTOCOL* second) {
  if (first == nullptr) return DevicePathCopy(second != nullptr ? second : &gEndEntireDevicePath);
  if (second == nullptr) return DevicePathCopy(first);

  const UINTN firstSize = DevicePathByteSize(first);
  const UINTN secondSize = DevicePathByteSize(second);
  if (firstSize == 0 || secondSize == 0) return nullptr;
  // The first end node is dropped; both sizes are at most 2^64 - 1 - 4 + 4, so only the sum can
  // overflow.
  const UINTN firstNodes = firstSize - END_DEVICE_PATH_LENGTH;
  if (firstNodes > ~static_cast<UINTN>(0) - secondSize) return nullptr;

  UINT8* joined = static_cast<UINT8*>(PoolAlloc(firstNodes + secondSize));
  if (joined == nullptr) return nullptr;
  CopyBytes(joined, first, firstSize);
  CopyBytes(joined + firstNodes, second, secondSize);  // overwrites the first end node
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(joined);
}

EFI_DEVICE_PATH_PROTOCOL* DevicePathAppendNode(const EFI_DEVICE_PATH_PROTOCOL* path,
                                               const EFI_DEVICE_PATH_PROTOCOL* node) {
  if (node == nullptr) return DevicePathCopy(path != nullptr ? path : &gEndEntireDevicePath);

  // A node shorter than its header would otherwise vanish (length 0) or be cut into the end node.
  const UINT16 length = DevicePathNodeLength(node);
  if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;

  UINT8* single = static_cast<UINT8*>(PoolAlloc(static_cast<UINTN>(length) + END_DEVICE_PATH_LENGTH));
  if (single == nullptr) return nullptr;
  CopyBytes(single, node, length);
  CopyBytes(single + length, &gEndEntireDevicePath, END_DEVICE_PATH_LENGTH);
  EFI_DEVICE_PATH_PROTOCOL* result = DevicePathAppend(path, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(single));
  FreePool(single);
  return result;
}

EFI_DEVICE_PATH_PROTOCOL* DevicePathOfHandle(EFI_HANDLE handle) {
  void* interface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &interface))) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(interface);
}
