// Building and publishing the table: at the first ready-to-boot signal and again at every signal
// of the refresh group, the table installed before is replaced by a fresh one, and unhealthy
// devices are mirrored into hardware error records.
#include "board/phat/phat.h"
#include "board/phat/phat_initialize.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"

EFI_ACPI_TABLE_PROTOCOL* gAcpiTableProtocol = nullptr;
BOOLEAN gPhatInstalled = kFalse;
UINTN gPhatTableKey = 0;

namespace {
constexpr UINT32 kVersionRecordSize = sizeof(EFI_ACPI_PHAT_VERSION_ELEMENT_RECORD);
constexpr UINT32 kMaxRecordLength = 0xFFFF;
}  // namespace

void SetAcpiChecksum(EFI_ACPI_DESCRIPTION_HEADER* table) {
  auto* bytes = reinterpret_cast<UINT8*>(table);
  table->Checksum = 0;
  UINT8 sum = 0;
  for (UINT32 i = 0; i < table->Length; ++i) sum = static_cast<UINT8>(sum + bytes[i]);
  table->Checksum = static_cast<UINT8>(0x100 - sum);
}

VOID EFIAPI OnPhatReadyToBoot(EFI_EVENT event, VOID*) {
  // Built at the first ready-to-boot signal only; later builds come from the refresh group.
  if (event != nullptr) gBootServices->CloseEvent(event);
  BuildAndPublishPhat();
  // The refresh event stays armed until the loader exits boot services; its handle is not needed.
  EFI_EVENT refresh = nullptr;
  gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPhatRefresh, nullptr, &PHAT_REFRESH_GROUP_GUID,
                               &refresh);
}

VOID EFIAPI OnPhatRefresh(EFI_EVENT, VOID*) { BuildAndPublishPhat(); }

void BuildAndPublishPhat() {
  // Sizing pass. Only running out of memory in the adapter source stops the build; a missing
  // source counts as empty.
  UINT16 hobBytes = 0, adapterBytes = 0;
  CollectHobVersionElements(nullptr, 0, &hobBytes);
  if (CollectAdapterVersionElements(nullptr, 0, &adapterBytes) == EFI_OUT_OF_RESOURCES) return;

  // The record length is 16-bit: elements that would overflow it are all left out.
  UINT32 versionLength = kVersionRecordSize + hobBytes + adapterBytes;
  if (kMaxRecordLength - adapterBytes < static_cast<UINT32>(hobBytes) + kVersionRecordSize)
    versionLength = kVersionRecordSize;

  UINT32 healthBytes = 0;
  CollectHealthRecords(nullptr, 0, &healthBytes);
  if (healthBytes > 0xFFFFFFFFu - versionLength) return;  // no buffer can describe both
  const UINT32 recordsSize = versionLength + healthBytes;

  auto* records = static_cast<UINT8*>(PoolAllocZeroed(recordsSize));
  if (records == nullptr) return;
  // Copying pass, bounded by what the sizing pass measured: a source that has grown since then
  // cannot write past the buffer. A source that yields less this time (its memory ran out) leaves
  // no hole: the records follow what was copied, and the table holds only that.
  UINT8* cursor = records + kVersionRecordSize;
  if (versionLength > kVersionRecordSize) {
    UINT16 copied = 0;
    CollectHobVersionElements(cursor, versionLength - kVersionRecordSize, &copied);
    cursor += copied;
    const UINT32 room = versionLength - static_cast<UINT32>(cursor - records);
    if (CollectAdapterVersionElements(&cursor, room, &copied) == EFI_OUT_OF_RESOURCES) {
      FreePool(records);
      return;
    }
  }
  const UINT32 copiedVersionLength = static_cast<UINT32>(cursor - records);
  auto* version = reinterpret_cast<EFI_ACPI_PHAT_VERSION_ELEMENT_RECORD*>(records);
  version->Header.RecordType = EFI_ACPI_PHAT_RECORD_TYPE_VERSION_DATA;
  version->Header.RecordLength = static_cast<UINT16>(copiedVersionLength);
  version->Header.Revision = EFI_ACPI_PHAT_RECORD_REVISION;
  version->RecordCount = (copiedVersionLength - kVersionRecordSize) / sizeof(EFI_ACPI_PHAT_VERSION_ELEMENT);
  // The health records follow the version record directly, however many elements it holds.
  if (healthBytes != 0) {
    UINT32 copied = 0;
    CollectHealthRecords(&cursor, recordsSize - copiedVersionLength, &copied);
  }

  // The error-record steps run whether or not the table could be installed.
  PublishPhat(records, static_cast<UINT32>(cursor - records));
  PurgeHealthErrorRecords();
  BOOLEAN isXsdt = kFalse;
  if (const EFI_ACPI_DESCRIPTION_HEADER* root = FindAcpiRootTable(&isXsdt)) {
    // The installed copy, not the local buffer: the copy is what the operating system reads.
    WriteHealthErrorRecords(FindAcpiTableBySignature(root, isXsdt, ACPI_PHAT_SIGNATURE));
  }
  FreePool(records);
}

EFI_STATUS PublishPhat(const VOID* records, UINT32 recordsSize) {
  if (gPhatInstalled) {
    // A table that cannot be removed stays; a second one is never added beside it.
    if (gAcpiTableProtocol == nullptr) return EFI_NOT_FOUND;
    const EFI_STATUS status = gAcpiTableProtocol->UninstallAcpiTable(gAcpiTableProtocol, gPhatTableKey);
    if (EFI_ERROR(status)) return status;
    gPhatInstalled = kFalse;
  }

  // The root table lends its OEM identification; without one it stays zero.
  BOOLEAN isXsdt = kFalse;
  const EFI_ACPI_DESCRIPTION_HEADER* root = FindAcpiRootTable(&isXsdt);
  EFI_ACPI_DESCRIPTION_HEADER header;
  ZeroBytes(&header, sizeof header);
  header.Signature = ACPI_PHAT_SIGNATURE;
  header.Revision = EFI_ACPI_PHAT_REVISION;
  if (root != nullptr) {
    CopyBytes(header.OemId, root->OemId, sizeof header.OemId);
    header.OemTableId = root->OemTableId;
  }
  header.OemRevision = EFI_ACPI_PHAT_OEM_REVISION;
  header.CreatorId = EFI_ACPI_PHAT_CREATOR_ID;
  header.CreatorRevision = EFI_ACPI_PHAT_CREATOR_REVISION;
  if (gAcpiTableProtocol == nullptr) return EFI_NOT_FOUND;
  if (recordsSize > 0xFFFFFFFFu - sizeof header) return EFI_INVALID_PARAMETER;

  const UINT32 length = recordsSize + sizeof header;
  auto* table = static_cast<UINT8*>(PoolAllocZeroed(length));
  if (table == nullptr) return EFI_OUT_OF_RESOURCES;
  header.Length = length;
  CopyBytes(table, &header, sizeof header);
  CopyBytes(table + sizeof header, records, recordsSize);
  SetAcpiChecksum(reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(table));

  UINTN key = 0;
  const EFI_STATUS status = gAcpiTableProtocol->InstallAcpiTable(gAcpiTableProtocol, table, length, &key);
  if (!EFI_ERROR(status)) {
    gPhatTableKey = key;
    gPhatInstalled = kTrue;
  }
  FreePool(table);  // the protocol keeps its own copy
  return status;
}
