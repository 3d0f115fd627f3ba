// Device paths as they arrive from outside (image file paths, load options, handles' paths): the
// fuzzed bytes are a path in a buffer of exactly their size. Only a path that is well formed
// within that size goes on to the routines that trust node lengths; the text conversion gets the
// bound itself. Every node of an accepted path is also rendered from a buffer of the node's own
// length, so that a renderer reading past its node lands outside the allocation.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_frame.h"
#include "support/device_path_text.h"
#include "support/device_path_utilities.h"
#include "support/frame/pool.h"
#include "support/text_helpers.h"

namespace {

using fuzzframe::Check;

const EFI_DEVICE_PATH_PROTOCOL* AsPath(const uint8_t* bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes);
}

std::unique_ptr<uint8_t[]> ExactCopy(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  return copy;
}

void CheckText(CHAR16* text) {
  Check(text != nullptr, "a well-formed path or node gave no text");
  (void)Utf16Length(text);
  FreePool(text);
}

// Renders each node of a well-formed path from its own exact-size buffer.
void RenderNodes(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN shortcuts) {
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path; !IsDevicePathEndEntire(node); node = NextDevicePathNode(node)) {
    const size_t length = DevicePathNodeLength(node);
    auto own = ExactCopy(reinterpret_cast<const uint8_t*>(node), length);
    CheckText(DeviceNodeToText(AsPath(own.get()), kTrue, shortcuts));
    CheckText(DeviceNodeToText(AsPath(own.get()), kFalse, shortcuts));
  }
}

// Size, copy and text of a path already known to be well formed within `size` bytes.
UINTN ExerciseWellFormed(const EFI_DEVICE_PATH_PROTOCOL* path, size_t size, BOOLEAN shortcuts) {
  const UINTN bytes = DevicePathByteSize(path);
  Check(bytes >= sizeof(EFI_DEVICE_PATH_PROTOCOL) && bytes <= size, "byte size outside the accepted bound");
  EFI_DEVICE_PATH_PROTOCOL* copy = DevicePathCopy(path);
  Check(copy != nullptr, "no copy of a well-formed path");
  Check(std::memcmp(copy, path, bytes) == 0, "copy differs from the path");
  Check(DevicePathIsWellFormed(copy, bytes), "copy is not well formed within its size");
  FreePool(copy);
  RenderNodes(path, shortcuts);
  return bytes;
}

}  // namespace

// Input: one control byte (bit 0: shortcuts; the rest: where the input splits into two paths),
// then the path bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const BOOLEAN shortcuts = (control & 1) != 0 ? kTrue : kFalse;
  ++data;
  --size;

  fuzzframe::Frame frame;
  frame.Run([&] {
    auto whole = ExactCopy(data, size);
    const EFI_DEVICE_PATH_PROTOCOL* path = AsPath(whole.get());
    const bool wellFormed = size != 0 && DevicePathIsWellFormed(path, size);
    CHAR16* text = size != 0 ? DevicePathToDisplayText(path, shortcuts, size) : nullptr;
    Check((text != nullptr) == wellFormed, "text given exactly for a well-formed path");
    if (text != nullptr) CheckText(text);
    if (wellFormed) ExerciseWellFormed(path, size, shortcuts);

    // The same bytes as two paths, joined when both are well formed.
    const size_t split = size == 0 ? 0 : (static_cast<size_t>(control >> 1) * size) / 128;
    auto first = ExactCopy(data, split);
    auto second = ExactCopy(data + split, size - split);
    const bool firstOk = split != 0 && DevicePathIsWellFormed(AsPath(first.get()), split);
    const bool secondOk = size - split != 0 && DevicePathIsWellFormed(AsPath(second.get()), size - split);
    if (firstOk && secondOk) {
      const UINTN a = ExerciseWellFormed(AsPath(first.get()), split, shortcuts);
      const UINTN b = ExerciseWellFormed(AsPath(second.get()), size - split, shortcuts);
      EFI_DEVICE_PATH_PROTOCOL* joined = DevicePathAppend(AsPath(first.get()), AsPath(second.get()));
      if (joined != nullptr) {
        Check(DevicePathByteSize(joined) == a + b - sizeof(EFI_DEVICE_PATH_PROTOCOL), "joined size");
        Check(DevicePathIsWellFormed(joined, a + b - sizeof(EFI_DEVICE_PATH_PROTOCOL)), "joined path malformed");
        FreePool(joined);
      }
      // The first node of the second path appended as a node.
      if (!IsDevicePathEndEntire(AsPath(second.get()))) {
        EFI_DEVICE_PATH_PROTOCOL* longer = DevicePathAppendNode(AsPath(first.get()), AsPath(second.get()));
        if (longer != nullptr) {
          Check(DevicePathIsWellFormed(longer), "path with appended node malformed");
          FreePool(longer);
        }
      }
    }
    if (firstOk) {
      EFI_DEVICE_PATH_PROTOCOL* alone = DevicePathAppend(AsPath(first.get()), nullptr);
      Check(alone != nullptr, "append of the empty path failed");
      FreePool(alone);
    }
  });
  frame.CheckClean();
  return 0;
}
