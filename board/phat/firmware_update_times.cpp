// The firmware update entries of the board record: for every firmware management instance, the
// time of the last successful capsule update of its image type. The times are kept in
// "LastUpdateTime" variables under the image type GUID, refreshed from the capsule result
// variables ("CapsuleLast" names the newest "Capsule####") that are still present.
#include "board/phat/phat.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/frame/variables.h"
#include "support/print_engine.h"
#include "support/text_helpers.h"
#include "support/uefi/capsule_report.h"
#include "support/uefi/firmware_management.h"
#include "support/uefi/runtime_services.h"

namespace {

constexpr EFI_VARIABLE_ATTRIBUTES kLastUpdateTimeAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN kImageTypeIdOffset = offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId);
constexpr UINTN kCapsuleNamePrefixLength = 7;  // "Capsule"
constexpr UINTN kCapsuleIndexDigitsMax = 16;   // more hexadecimal digits than a 64-bit value has
constexpr UINTN kCapsuleNameSize = 32;         // bytes
constexpr UINTN kCapsuleResultMinimumSize = kCapsuleResultUpdateImageTypeIdOffset + sizeof(EFI_GUID);

// The index that "CapsuleLast" names, or FALSE when it cannot be read or holds no index. The
// variable's text is copied into a terminated buffer first: it need not end in a NUL.
BOOLEAN ReadLastCapsuleIndex(UINT16* index) {
  void* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(GetVariableAlloc(u"CapsuleLast", &EFI_CAPSULE_REPORT_GUID, &data, &size)) || data == nullptr)
    return kFalse;
  const UINTN characters = size / sizeof(CHAR16);
  if (characters <= kCapsuleNamePrefixLength) {
    FreePool(data);
    return kFalse;
  }
  CHAR16 digits[kCapsuleIndexDigitsMax + 1];
  UINTN n = 0;
  const auto* text = static_cast<const UINT8*>(data);
  for (UINTN i = kCapsuleNamePrefixLength; i < characters && n < kCapsuleIndexDigitsMax; ++i) {
    const CHAR16 c = ReadUnaligned16(text + i * sizeof(CHAR16));
    if (c == 0) break;
    digits[n++] = c;
  }
  digits[n] = 0;
  FreePool(data);
  UINT64 value = 0;
  if (HexTextToUint64(digits, &value) == EFI_INVALID_PARAMETER) return kFalse;
  *index = static_cast<UINT16>(value);
  return kTrue;
}

// Records the processing time of every successful capsule result for this image type; a later
// result overwrites an earlier one.
void RefreshLastUpdateTime(const EFI_GUID& imageType) {
  UINT16 lastIndex = 0;
  if (!ReadLastCapsuleIndex(&lastIndex)) return;
  for (UINT32 i = 0; i <= lastIndex; ++i) {
    CHAR16 name[kCapsuleNameSize / sizeof(CHAR16)];
    FormatUnicode(name, sizeof name, u"%s%04X", u"Capsule", static_cast<UINTN>(i));
    void* result = nullptr;
    UINTN size = 0;
    if (EFI_ERROR(GetVariableAlloc(name, &EFI_CAPSULE_REPORT_GUID, &result, &size)) || result == nullptr) continue;
    // A result too short to name an image type says nothing about this one.
    if (size >= kCapsuleResultMinimumSize) {
      const auto* header = static_cast<const EFI_CAPSULE_RESULT_VARIABLE_HEADER*>(result);
      EFI_GUID updated;
      CopyBytes(&updated, static_cast<const UINT8*>(result) + kCapsuleResultUpdateImageTypeIdOffset, sizeof updated);
      if (!EFI_ERROR(header->CapsuleStatus) && GuidEquals(updated, imageType)) {
        EFI_TIME processed = header->CapsuleProcessed;
        EFI_GUID vendor = imageType;
        // Status ignored: without the variable the entry's time stays the one known before.
        gRuntimeServices->SetVariable(u"LastUpdateTime", &vendor, kLastUpdateTimeAttributes, sizeof processed,
                                      &processed);
      }
    }
    FreePool(result);
  }
}

}  // namespace

EFI_STATUS CollectFirmwareUpdateTimes(UINT8** entries, UINT64* size) {
  *entries = nullptr;
  *size = 0;
  UINTN handleCount = 0;
  PoolBuffer<EFI_HANDLE> handles;
  EFI_STATUS status = gBootServices->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, nullptr,
                                                        &handleCount, handles.Out());
  if (EFI_ERROR(status)) return status;
  if (handles.Get() == nullptr || handleCount == 0) return EFI_NOT_FOUND;
  PoolBuffer<UINT8> out(static_cast<UINT8*>(PoolAllocZeroed(kFirmwareUpdateEntrySize * handleCount)));
  if (out.Get() == nullptr) return EFI_OUT_OF_RESOURCES;

  UINTN count = 0;
  for (UINTN h = 0; h < handleCount; ++h) {
    void* interface = nullptr;
    status = gBootServices->HandleProtocol(handles.Get()[h], &EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, &interface);
    if (EFI_ERROR(status) || interface == nullptr) continue;
    auto* fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL*>(interface);

    UINTN infoSize = 0;
    status = fmp->GetImageInfo(fmp, &infoSize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) continue;
    // Too small to hold the first descriptor's image type: nothing to take from this instance.
    if (infoSize < kImageTypeIdOffset + sizeof(EFI_GUID)) continue;
    PoolBuffer<EFI_FIRMWARE_IMAGE_DESCRIPTOR> info(
        static_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(PoolAllocZeroed(infoSize)));
    if (info.Get() == nullptr) return EFI_OUT_OF_RESOURCES;
    UINT32 descriptorVersion = 0, packageVersion = 0;
    UINT8 descriptorCount = 0;
    UINTN descriptorSize = 0;
    PoolBuffer<CHAR16> packageVersionName;
    UINTN filled = infoSize;
    status = fmp->GetImageInfo(fmp, &filled, info.Get(), &descriptorVersion, &descriptorCount, &descriptorSize,
                               &packageVersion, packageVersionName.Out());
    if (EFI_ERROR(status)) continue;
    EFI_GUID imageType;
    CopyBytes(&imageType, reinterpret_cast<const UINT8*>(info.Get()) + kImageTypeIdOffset, sizeof imageType);

    RefreshLastUpdateTime(imageType);

    UINT8* entry = out.Get() + count * kFirmwareUpdateEntrySize;
    PoolBuffer<void> time;
    UINTN timeSize = 0;
    if (!EFI_ERROR(GetVariableAlloc(u"LastUpdateTime", &imageType, time.Out(), &timeSize)) && time.Get() != nullptr)
      CopyBytes(entry, time.Get(), timeSize < sizeof(EFI_TIME) ? timeSize : sizeof(EFI_TIME));
    CopyBytes(entry + sizeof(EFI_TIME), &imageType, sizeof imageType);
    ++count;
    status = EFI_SUCCESS;
  }
  *entries = out.Release();
  *size = kFirmwareUpdateEntrySize * count;
  return status;
}
