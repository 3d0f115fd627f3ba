#include "platform/text/device_path_display.h"

#include <cstdlib>

#include "platform/text/text_format.h"
#include "support/device_path_text.h"
#include "support/frame/globals.h"
#include "support/frame/pool.h"

namespace emu {
namespace {

EFI_STATUS EFIAPI HeapAllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI HeapFreePool(VOID* buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

// Points the support library's boot services at the heap pool for one conversion.
class HeapPoolScope {
 public:
  HeapPoolScope() : saved_(gBootServices) {
    static EFI_BOOT_SERVICES heap = [] {
      EFI_BOOT_SERVICES bs{};
      bs.AllocatePool = HeapAllocatePool;
      bs.FreePool = HeapFreePool;
      return bs;
    }();
    gBootServices = &heap;
  }
  ~HeapPoolScope() { gBootServices = saved_; }
  HeapPoolScope(const HeapPoolScope&) = delete;
  HeapPoolScope& operator=(const HeapPoolScope&) = delete;

 private:
  EFI_BOOT_SERVICES* saved_;
};

}  // namespace

std::string DevicePathText(const std::vector<uint8_t>& path) {
  if (path.empty()) return "";
  HeapPoolScope scope;
  // Bounded by the size: a path that does not end inside the bytes is refused, not read past.
  CHAR16* text =
      DevicePathToDisplayText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), kTrue, path.size());
  if (text == nullptr) return "<malformed>";
  std::string out = Utf16ToText(text);
  FreePool(text);
  return out;
}

}  // namespace emu
