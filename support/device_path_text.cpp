#include "support/device_path_text.h"

#include <stdarg.h>

#include "support/device_path_text_nodes.h"
#include "support/frame/pool.h"
#include "support/print_engine.h"

// A conversion that could not finish gives null, never a partial path.
void FailTextBuilder(TextBuilder* builder) {
  if (builder->Str != nullptr) FreePool(builder->Str);
  builder->Str = nullptr;
  builder->Count = 0;
  builder->Capacity = 0;
  builder->Failed = kTrue;
}

namespace {

// The result of a conversion: null after a failure, an allocated empty string when nothing was
// appended, else the text.
CHAR16* FinishBuilder(TextBuilder* builder) {
  if (builder->Failed) return nullptr;
  if (builder->Str == nullptr) return static_cast<CHAR16*>(PoolAllocZeroed(sizeof(CHAR16)));
  return builder->Str;
}

}  // namespace

CHAR16* AppendText(TextBuilder* builder, const CHAR16* format, ...) {
  if (builder->Failed) return nullptr;

  va_list args;
  va_start(args, format);
  va_list counting;
  va_copy(counting, args);
  const UINT64 needed =
      FormatList(nullptr, 0, PRINT_COUNT_ONLY | PRINT_FORMAT_UTF16 | PRINT_OUTPUT_UTF16, format, counting);
  va_end(counting);

  // Every text appended here comes from one node of at most 64 KiB, so Count + needed stays far
  // from overflowing the byte arithmetic below.
  if ((builder->Count + needed) * 2 + 2 > builder->Capacity) {
    const UINT64 capacity = (builder->Count + 2 + 2 * needed) * 2;
    void* grown = PoolResize(builder->Count * 2, capacity, builder->Str);
    if (grown == nullptr) {
      va_end(args);
      FailTextBuilder(builder);
      return nullptr;
    }
    builder->Str = static_cast<CHAR16*>(grown);
    builder->Capacity = capacity;
  }

  UINT64 room = (builder->Capacity - 2 * builder->Count) / 2;
  if (room > MAX_STRING_LENGTH) room = MAX_STRING_LENGTH;  // the engine refuses larger buffers
  // Count follows what was really written, so Str[Count] is always the terminator.
  builder->Count +=
      FormatList(builder->Str + builder->Count, room, PRINT_FORMAT_UTF16 | PRINT_OUTPUT_UTF16, format, args);
  va_end(args);
  return builder->Str;
}

DeviceNodeRenderer FindNodeRenderer(const EFI_DEVICE_PATH_PROTOCOL* node) {
  for (const NodeRendererEntry& entry : NodeRendererTable) {
    if (entry.Type != node->Type || entry.SubType != node->SubType) continue;
    // A node too short for its fields is shown byte by byte instead of read past its end.
    return DevicePathNodeLength(node) >= entry.MinimumLength ? entry.Render : RenderGenericNode;
  }
  return RenderGenericNode;
}

CHAR16* DeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (node == nullptr) return nullptr;
  TextBuilder builder = {};
  FindNodeRenderer(node)(&builder, node, DisplayOnly, AllowShortcuts);
  return FinishBuilder(&builder);
}

CHAR16* DevicePathToDisplayText(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN AllowShortcuts, UINTN maxSize) {
  if (path == nullptr) return nullptr;
  // The walk below trusts every node length, so the path is vetted first.
  if (!DevicePathIsWellFormed(path, maxSize)) return nullptr;

  TextBuilder builder = {};
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path; !IsDevicePathEndEntire(node); node = NextDevicePathNode(node)) {
    const DeviceNodeRenderer render = FindNodeRenderer(node);
    if (builder.Count > 0 && render != RenderEndInstanceNode && builder.Str[builder.Count - 1] != u',')
      AppendText(&builder, u"/");

    const UINT16 length = DevicePathNodeLength(node);
    void* copy = PoolDuplicate(length, node);
    if (copy == nullptr) {
      FailTextBuilder(&builder);
      break;
    }
    render(&builder, static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy), kFalse, AllowShortcuts);
    FreePool(copy);
    if (builder.Failed) break;
  }
  return FinishBuilder(&builder);
}
