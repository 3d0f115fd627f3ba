// The firmware version data record's elements: 28-byte version elements copied unchanged, first
// from the version HOBs of the pre-memory phase, then from the adapter information instances that
// support the version information type.
#include "board/phat/phat.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/uefi/adapter_information.h"

namespace {

// Version HOB data: a 16-bit structure length at data offset 2; elements from data offset 27 up
// to that length.
constexpr UINTN kHobLengthOffset = 2;
constexpr UINTN kHobElementsOffset = 27;

// Adapter version block: a 16-bit element count at byte 8, elements from byte 16.
constexpr UINTN kBlockCountOffset = 8;
constexpr UINTN kBlockElementsOffset = 16;

constexpr UINT32 kMaxElementBytes = 0xFFFF;
constexpr UINTN kElementSize = sizeof(EFI_ACPI_PHAT_VERSION_ELEMENT);

BOOLEAN ListsType(const EFI_GUID* types, UINTN count, const EFI_GUID& type) {
  for (UINTN i = 0; i < count; ++i)
    if (GuidEquals(types[i], type)) return kTrue;
  return kFalse;
}

}  // namespace

void CollectHobVersionElements(UINT8* cursor, UINT32 room, UINT16* count) {
  *count = 0;
  UINT8* out = cursor;
  for (const auto* hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(LocateHobList());
       hob != nullptr && hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; hob = NextHob(hob)) {
    if (hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION || hob->HobLength < sizeof(EFI_HOB_GUID_TYPE)) continue;
    if (!GuidEquals(reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob)->Name, PHAT_VERSION_HOB_GUID)) continue;
    const auto* data = static_cast<const UINT8*>(GuidHobData(hob));
    const UINTN dataSize = GuidHobDataSize(hob);
    if (dataSize < kHobLengthOffset + sizeof(UINT16)) continue;
    const UINT16 length = ReadUnaligned16(data + kHobLengthOffset);
    if (length <= kHobElementsOffset) continue;
    // A structure longer than its HOB would be read past the HOB: it contributes nothing.
    if (length > dataSize) continue;
    const UINT32 bytes = length - kHobElementsOffset;
    // The count is 16-bit; elements that would overflow it are left out.
    if (bytes > kMaxElementBytes - *count) continue;
    if (out != nullptr) {
      if (bytes > room - *count) continue;
      // The elements pass through a pool copy on their way into the record.
      void* copy = PoolDuplicate(bytes, data + kHobElementsOffset);
      if (copy == nullptr) {
        *count = 0;
        return;
      }
      CopyBytes(out, copy, bytes);
      FreePool(copy);
      out += bytes;
    }
    *count = static_cast<UINT16>(*count + bytes);
  }
}

EFI_STATUS CollectAdapterVersionElements(UINT8** cursor, UINT32 room, UINT16* count) {
  *count = 0;
  const bool copying = cursor != nullptr && *cursor != nullptr;
  UINTN handleCount = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = gBootServices->LocateHandleBuffer(ByProtocol, &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, nullptr,
                                                        &handleCount, &handles);
  if (EFI_ERROR(status)) return status;
  if (handles == nullptr) return EFI_SUCCESS;

  for (UINTN h = 0; h < handleCount; ++h) {
    void* interface = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[h], &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, &interface)) ||
        interface == nullptr)
      continue;
    auto* adapter = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL*>(interface);

    EFI_GUID* types = nullptr;
    UINTN typeCount = 0;
    if (EFI_ERROR(adapter->GetSupportedTypes(adapter, &types, &typeCount)) || types == nullptr) continue;
    const BOOLEAN supported = ListsType(types, typeCount, PHAT_VERSION_INFO_TYPE_GUID);
    FreePool(types);
    if (!supported) continue;

    EFI_GUID type = PHAT_VERSION_INFO_TYPE_GUID;
    void* block = nullptr;
    UINTN blockSize = 0;
    if (EFI_ERROR(adapter->GetInformation(adapter, &type, &block, &blockSize)) || block == nullptr) continue;
    // An empty block is still the caller's to free.
    if (blockSize <= kBlockElementsOffset) {
      FreePool(block);
      continue;
    }
    // The elements the count announces, as far as the block holds them whole.
    UINTN elements = ReadUnaligned16(static_cast<UINT8*>(block) + kBlockCountOffset);
    const UINTN held = (blockSize - kBlockElementsOffset) / kElementSize;
    if (elements > held) elements = held;
    const UINT32 bytes = static_cast<UINT32>(elements * kElementSize);

    void* copy = nullptr;
    if (copying && bytes != 0) {
      copy = PoolDuplicate(bytes, static_cast<UINT8*>(block) + kBlockElementsOffset);
      if (copy == nullptr) {
        FreePool(block);
        FreePool(handles);
        return EFI_OUT_OF_RESOURCES;
      }
    }
    // An adapter that does not fit in the room left is skipped whole; later smaller ones may fit.
    const BOOLEAN fits = bytes <= kMaxElementBytes - *count && (!copying || bytes <= room - *count);
    if (fits) {
      if (copy != nullptr) {
        CopyBytes(*cursor, copy, bytes);
        *cursor += bytes;
      }
      *count = static_cast<UINT16>(*count + bytes);
    }
    if (copy != nullptr) FreePool(copy);
    FreePool(block);
  }
  FreePool(handles);
  return EFI_SUCCESS;
}
