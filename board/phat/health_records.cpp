// The health data records: one record per device whose driver publishes a health block under one
// of the four health information types, in type order and, within a type, in handle order. The
// board's own record also carries the last firmware update time of every firmware image.
#include "board/phat/phat.h"
#include "support/device_path_text.h"
#include "support/device_path_utilities.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/text_helpers.h"
#include "support/uefi/adapter_information.h"

const EFI_GUID* const gHealthInfoTypeList[kHealthInfoTypeCount] = {
    &BOARD_HEALTH_INFO_TYPE_GUID, &DEVICE_HEALTH_INFO_TYPE_A_GUID, &DEVICE_HEALTH_INFO_TYPE_B_GUID,
    &DEVICE_HEALTH_INFO_TYPE_C_GUID};

namespace {

// Health block: the health state at byte 3, the device signature at bytes 4-19, device-specific
// data from byte 28.
constexpr UINTN kBlockHealthOffset = 3;
constexpr UINTN kBlockSignatureOffset = 4;
constexpr UINTN kBlockFixedSize = 28;
constexpr UINTN kRecordFixedSize = sizeof(EFI_ACPI_PHAT_HEALTH_RECORD);
constexpr UINT64 kMaxRecordLength = 0xFFFF;

BOOLEAN ListsType(const EFI_GUID* types, UINTN count, const EFI_GUID& type) {
  for (UINTN i = 0; i < count; ++i)
    if (GuidEquals(types[i], type)) return kTrue;
  return kFalse;
}

// The last record of a run of back-to-back records, or null when a length does not add up.
EFI_ACPI_PHAT_HEALTH_RECORD* LastRecord(UINT8* records, UINT64 size) {
  UINT64 at = 0;
  while (at + kRecordFixedSize <= size) {
    auto* record = reinterpret_cast<EFI_ACPI_PHAT_HEALTH_RECORD*>(records + at);
    const UINT16 length = record->Header.RecordLength;
    if (length < kRecordFixedSize || at + length > size) return nullptr;
    if (at + length == size) return record;
    at += length;
  }
  return nullptr;
}

// The board records with the firmware update entries in place of the last record's final 32
// bytes, or null (records taken unchanged) when that record has no room for them.
UINT8* WithUpdateEntries(UINT8* records, UINT64 size, const UINT8* entries, UINT64 entriesSize, UINT64* newSize,
                         BOOLEAN* noRoom) {
  *noRoom = kTrue;
  EFI_ACPI_PHAT_HEALTH_RECORD* last = LastRecord(records, size);
  if (last == nullptr) return nullptr;
  // The update entries take the last 32 bytes of the device-specific data, behind the boot-time
  // fields written at ExitBootServices; a smaller data area would have them overwrite the
  // record's own header, text or those fields.
  const UINT32 dataOffset = last->DeviceSpecificDataOffset;
  const UINT16 length = last->Header.RecordLength;
  if (dataOffset > length || length - dataOffset < kBoardHealthFieldsSize + kFirmwareUpdateEntrySize) return nullptr;
  const UINT64 grownLength = length - kFirmwareUpdateEntrySize + entriesSize;
  if (grownLength > kMaxRecordLength) return nullptr;
  *noRoom = kFalse;
  *newSize = size - kFirmwareUpdateEntrySize + entriesSize;
  auto* grown = static_cast<UINT8*>(PoolAllocZeroed(*newSize));
  if (grown == nullptr) return nullptr;
  const UINT64 lastAt = reinterpret_cast<UINT8*>(last) - records;
  CopyBytes(grown, records, size - kFirmwareUpdateEntrySize);
  CopyBytes(grown + size - kFirmwareUpdateEntrySize, entries, entriesSize);
  reinterpret_cast<EFI_ACPI_PHAT_HEALTH_RECORD*>(grown + lastAt)->Header.RecordLength =
      static_cast<UINT16>(grownLength);
  return grown;
}

}  // namespace

EFI_STATUS CollectAdapterHealthRecords(const EFI_GUID* type, UINT8** buffer, UINT64* size) {
  *buffer = nullptr;
  *size = 0;
  UINTN handleCount = 0;
  PoolBuffer<EFI_HANDLE> handles;
  EFI_STATUS status = gBootServices->LocateHandleBuffer(ByProtocol, &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, nullptr,
                                                        &handleCount, handles.Out());
  if (EFI_ERROR(status)) return status;
  if (handles.Get() == nullptr) return EFI_INVALID_PARAMETER;

  // The answer of the last adapter call decides the result: a later adapter's failure drops the type.
  EFI_STATUS last = EFI_SUCCESS;
  for (UINTN h = 0; h < handleCount; ++h) {
    void* interface = nullptr;
    status = gBootServices->HandleProtocol(handles.Get()[h], &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, &interface);
    if (EFI_ERROR(status)) return status;
    auto* adapter = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL*>(interface);

    PoolBuffer<EFI_GUID> types;
    UINTN typeCount = 0;
    last = adapter->GetSupportedTypes(adapter, types.Out(), &typeCount);
    // A list handed out is freed, also an empty one; after a failure there is none to free, and
    // whatever the slot holds is not ours.
    if (EFI_ERROR(last)) (void)types.Release();
    if (EFI_ERROR(last) || types.Get() == nullptr || typeCount == 0) continue;
    if (!ListsType(types.Get(), typeCount, *type)) continue;

    EFI_GUID asked = *type;
    PoolBuffer<void> block;
    UINTN blockSize = 0;
    last = adapter->GetInformation(adapter, &asked, block.Out(), &blockSize);
    if (EFI_ERROR(last)) (void)block.Release();
    if (EFI_ERROR(last) || block.Get() == nullptr || blockSize < kBlockFixedSize) continue;

    void* pathInterface = nullptr;
    last = gBootServices->HandleProtocol(handles.Get()[h], &EFI_DEVICE_PATH_PROTOCOL_GUID, &pathInterface);
    const auto* path = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(pathInterface);
    if (EFI_ERROR(last) || path == nullptr) break;
    // A path whose nodes do not add up would have its first node read past its end: that device
    // is left out.
    if (!DevicePathIsWellFormed(path)) continue;
    PoolBuffer<CHAR16> text(DeviceNodeToText(path, kFalse, kFalse));
    if (text.Get() == nullptr) break;

    const UINT64 textBytes = 2 * static_cast<UINT64>(Utf16Length(text.Get())) + 2;
    const UINT64 dataBytes = blockSize - kBlockFixedSize;
    const UINT64 recordSize = kRecordFixedSize + textBytes + dataBytes;
    // A record that its 16-bit length cannot describe would desynchronise every reader of the
    // table: that device is left out.
    if (recordSize > kMaxRecordLength || *size > ~0ull - recordSize) continue;
    UINT8* grown = *buffer == nullptr ? static_cast<UINT8*>(PoolAllocZeroed(recordSize))
                                      : static_cast<UINT8*>(PoolResize(*size, *size + recordSize, *buffer));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    *buffer = grown;
    const UINT64 oldSize = *size;
    *size += recordSize;

    auto* record = reinterpret_cast<EFI_ACPI_PHAT_HEALTH_RECORD*>(grown + oldSize);
    const auto* bytes = static_cast<const UINT8*>(block.Get());
    record->Header.RecordType = EFI_ACPI_PHAT_RECORD_TYPE_HEALTH_DATA;
    record->Header.RecordLength = static_cast<UINT16>(static_cast<UINT16>(*size) - static_cast<UINT16>(oldSize));
    record->Header.Revision = EFI_ACPI_PHAT_RECORD_REVISION;
    record->AmHealthy = bytes[kBlockHealthOffset];
    CopyBytes(&record->DeviceSignature, bytes + kBlockSignatureOffset, sizeof(EFI_GUID));
    record->DeviceSpecificDataOffset = static_cast<UINT32>(kRecordFixedSize + textBytes);
    CopyBytes(grown + oldSize + kRecordFixedSize, text.Get(), textBytes);
    CopyBytes(grown + oldSize + kRecordFixedSize + textBytes, bytes + kBlockFixedSize, dataBytes);
  }
  if (*buffer == nullptr || *size == 0) return EFI_NOT_FOUND;
  return last;
}

void CollectHealthRecords(UINT8** cursor, UINT32 room, UINT32* count) {
  *count = 0;
  const bool copying = cursor != nullptr && *cursor != nullptr;
  for (UINTN t = 0; t < kHealthInfoTypeCount; ++t) {
    UINT8* records = nullptr;
    UINT64 size = 0;
    const EFI_STATUS status = CollectAdapterHealthRecords(gHealthInfoTypeList[t], &records, &size);
    if (EFI_ERROR(status) || size <= kRecordFixedSize) {
      if (records != nullptr) FreePool(records);
      continue;
    }

    UINT8* result = records;
    UINT64 resultSize = size;
    if (t == 0) {
      // The board's records: the last one gets the firmware update entries.
      UINT8* entries = nullptr;
      UINT64 entriesSize = 0;
      const EFI_STATUS entriesStatus = CollectFirmwareUpdateTimes(&entries, &entriesSize);
      if (!EFI_ERROR(entriesStatus) && size > kFirmwareUpdateEntrySize && entriesSize >= kFirmwareUpdateEntrySize) {
        BOOLEAN noRoom = kFalse;
        UINT64 grownSize = 0;
        UINT8* grown = WithUpdateEntries(records, size, entries, entriesSize, &grownSize, &noRoom);
        if (grown != nullptr) {
          result = grown;
          resultSize = grownSize;
        } else if (!noRoom) {
          result = nullptr;  // no memory for the grown records: the type is left out
        }
      }
      if (entries != nullptr) FreePool(entries);
    }

    if (result != nullptr && resultSize <= 0xFFFFFFFFull - *count && (!copying || resultSize <= room - *count)) {
      if (copying) {
        CopyBytes(*cursor, result, resultSize);
        *cursor += resultSize;
      }
      *count += static_cast<UINT32>(resultSize);
    }
    if (result != nullptr && result != records) FreePool(result);
    FreePool(records);
  }
}
