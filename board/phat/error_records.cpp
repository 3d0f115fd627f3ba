// Hardware error records of unhealthy devices: every health record of the installed table whose
// AmHealthy byte says errors were found becomes a "HwErrRec####" variable holding a CPER record
// with one section (the record's fixed part and its device path text).
//
// The first pass (after the first build) reports every unhealthy device but the board and
// reserves the board's buffer; later passes (refresh builds, ExitBootServices) report only an
// unhealthy board record, into that reserve, so that ExitBootServices allocates nothing.
#include "board/phat/phat.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/print_engine.h"
#include "support/uefi/cper.h"
#include "support/uefi/runtime_services.h"

BOOLEAN gErrorRecordFirstPass = kTrue;
BOOLEAN gErrorRecordAtExitBootServices = kFalse;

namespace {

constexpr EFI_VARIABLE_ATTRIBUTES kErrorRecordAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                           EFI_VARIABLE_RUNTIME_ACCESS |
                                                           EFI_VARIABLE_HARDWARE_ERROR_RECORD;
constexpr UINTN kTableHeaderSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
constexpr UINT32 kWalkTail = 41;
constexpr UINTN kMinimumRecordLength = 5;
constexpr UINTN kRecordFixedSize = sizeof(EFI_ACPI_PHAT_HEALTH_RECORD);
constexpr UINT16 kMaxIndex = 0xFFFF;

// The section body's fixed part: the health record's length (not its type), its revision, four
// zero bytes, then AmHealthy, the device signature and the data offset as in the record.
struct __attribute__((packed)) HealthSectionHeader {
  UINT16 RecordLength;
  UINT8 Revision;
  UINT8 Reserved[4];
  UINT8 AmHealthy;
  EFI_GUID DeviceSignature;
  UINT32 DeviceSpecificDataOffset;
};
static_assert(sizeof(HealthSectionHeader) == 28);
static_assert(offsetof(HealthSectionHeader, AmHealthy) == 7 && offsetof(HealthSectionHeader, DeviceSignature) == 8 &&
              offsetof(HealthSectionHeader, DeviceSpecificDataOffset) == 24);

// The section type names where the record came from, so that the purge before the next build
// finds it again: the board's information type for the board, the first device health type for
// every device (the writer holds the device signature only, not the type it was published under).
const EFI_GUID& SectionTypeOf(BOOLEAN board) {
  return board ? BOARD_HEALTH_INFO_TYPE_GUID : DEVICE_HEALTH_INFO_TYPE_A_GUID;
}

// Lays out the record of one health record into a buffer of dataOffset + 200 bytes.
void LayOutErrorRecord(UINT8* buffer, const UINT8* cperTemplate, const EFI_ACPI_PHAT_HEALTH_RECORD* record,
                       UINT32 dataOffset, UINT16 index, BOOLEAN board) {
  CopyBytes(buffer, cperTemplate, kCperPrefixSize);
  auto* header = reinterpret_cast<EFI_COMMON_ERROR_RECORD_HEADER*>(buffer);
  auto* section = reinterpret_cast<EFI_ERROR_SECTION_DESCRIPTOR*>(buffer + sizeof(EFI_COMMON_ERROR_RECORD_HEADER));
  header->RecordID = index;
  header->RecordLength = dataOffset + kCperPrefixSize;
  section->SectionLength = dataOffset;
  section->SectionType = SectionTypeOf(board);

  HealthSectionHeader body;
  ZeroBytes(&body, sizeof body);
  body.RecordLength = ReadUnaligned16(&record->Header.RecordLength);
  body.Revision = record->Header.Revision;
  body.AmHealthy = record->AmHealthy;
  CopyBytes(&body.DeviceSignature, &record->DeviceSignature, sizeof(EFI_GUID));
  body.DeviceSpecificDataOffset = dataOffset;
  CopyBytes(buffer + kCperPrefixSize, &body, sizeof body);
  CopyBytes(buffer + kCperPrefixSize + sizeof body, reinterpret_cast<const UINT8*>(record) + kRecordFixedSize,
            dataOffset - kRecordFixedSize);
}

EFI_STATUS WriteRecords(const EFI_ACPI_DESCRIPTION_HEADER* phat) {
  if (phat == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 cperTemplate[kCperPrefixSize];
  BuildCperHeader(cperTemplate);
  if (phat->Length < kWalkTail) return EFI_INVALID_PARAMETER;
  if (phat->Length == kWalkTail) return EFI_SUCCESS;

  const auto* table = reinterpret_cast<const UINT8*>(phat);
  EFI_STATUS status = EFI_SUCCESS;
  for (UINT32 passed = 0; passed < phat->Length - kWalkTail;) {
    const auto* record = reinterpret_cast<const EFI_ACPI_PHAT_HEALTH_RECORD*>(table + kTableHeaderSize + passed);
    const UINT16 length = ReadUnaligned16(&record->Header.RecordLength);
    if (length <= kMinimumRecordLength) return EFI_INVALID_PARAMETER;
    // Records lie inside the table; a health record holds its fixed part and its device path text.
    if (length > phat->Length - kTableHeaderSize - passed) return EFI_INVALID_PARAMETER;
    passed += length;
    if (ReadUnaligned16(&record->Header.RecordType) != EFI_ACPI_PHAT_RECORD_TYPE_HEALTH_DATA) continue;
    if (length < kRecordFixedSize) return EFI_INVALID_PARAMETER;
    const UINT32 dataOffset = ReadUnaligned32(&record->DeviceSpecificDataOffset);
    if (dataOffset < kRecordFixedSize || dataOffset > length) return EFI_INVALID_PARAMETER;
    EFI_GUID signature;
    CopyBytes(&signature, &record->DeviceSignature, sizeof signature);
    const BOOLEAN board = GuidEquals(signature, BOARD_HEALTH_INFO_TYPE_GUID);
    const UINTN recordSize = dataOffset + kCperPrefixSize;

    if (gErrorRecordFirstPass && board) {
      // Reserved once, also with several board records; never at ExitBootServices.
      if (gReservedBoardErrorRecord == nullptr && !gErrorRecordAtExitBootServices) {
        gReservedBoardErrorRecord = static_cast<UINT8*>(PoolAllocZeroed(recordSize));
        if (gReservedBoardErrorRecord == nullptr) return EFI_OUT_OF_RESOURCES;
        gReservedBoardErrorRecordSize = recordSize;
      }
      continue;
    }
    if (record->AmHealthy != EFI_ACPI_PHAT_ERRORS_FOUND) continue;

    UINT64 maxStorage = 0, remaining = 0, maxVariable = 0;
    status = gRuntimeServices->QueryVariableInfo(kErrorRecordAttributes, &maxStorage, &remaining, &maxVariable);
    if (status != EFI_SUCCESS) return status;
    if (recordSize > maxVariable) return EFI_INVALID_PARAMETER;

    UINT8* buffer = nullptr;
    BOOLEAN reserved = kFalse;
    if (gErrorRecordFirstPass) {
      if (gErrorRecordAtExitBootServices) continue;  // no allocation at TPL_HIGH_LEVEL
      buffer = static_cast<UINT8*>(PoolAllocZeroed(recordSize));
    } else if (board) {
      // The reserve was sized for the board record of the first build; a larger one does not fit.
      if (gReservedBoardErrorRecord != nullptr && recordSize <= gReservedBoardErrorRecordSize) {
        buffer = gReservedBoardErrorRecord;
        reserved = kTrue;
        gReservedBoardErrorRecord = nullptr;
        gReservedBoardErrorRecordSize = 0;
      }
    } else {
      // The build before this pass purged the devices' records: a refresh build writes them
      // again, so that a rebuild does not lose them. At ExitBootServices nothing is allocated.
      if (gErrorRecordAtExitBootServices) continue;
      buffer = static_cast<UINT8*>(PoolAllocZeroed(recordSize));
    }
    if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;

    UINT16 index = 0;
    status = FindFreeErrorRecordIndex(&index);
    // The reserve is not returned at ExitBootServices: the pool services are not callable at
    // TPL_HIGH_LEVEL, and boot-services memory is the loader's once it has exited.
    const BOOLEAN release = !(reserved && gErrorRecordAtExitBootServices);
    if (EFI_ERROR(status)) {
      if (release) FreePool(buffer);
      return status;
    }
    CHAR16 name[kErrorRecordNameSize / sizeof(CHAR16)];
    ErrorRecordName(name, index);
    LayOutErrorRecord(buffer, cperTemplate, record, dataOffset, index, board);
    status = gRuntimeServices->SetVariable(name, &EFI_HARDWARE_ERROR_VARIABLE_GUID, kErrorRecordAttributes, recordSize,
                                           buffer);
    if (release) FreePool(buffer);
    if (EFI_ERROR(status)) return status;
  }
  return status;
}

}  // namespace

void ErrorRecordName(CHAR16* name, UINT16 index) {
  FormatUnicode(name, kErrorRecordNameSize, u"%s%04X", u"HwErrRec", static_cast<UINTN>(index));
}

EFI_STATUS WriteHealthErrorRecords(const EFI_ACPI_DESCRIPTION_HEADER* phat) {
  const EFI_STATUS status = WriteRecords(phat);
  gErrorRecordFirstPass = kFalse;
  return status;
}

EFI_STATUS FindFreeErrorRecordIndex(UINT16* index) {
  if (gRuntimeServices == nullptr || gRuntimeServices->GetVariable == nullptr) return EFI_NOT_READY;
  EFI_STATUS status = EFI_NOT_FOUND;
  for (UINT32 i = 0; i <= kMaxIndex; ++i) {
    CHAR16 name[kErrorRecordNameSize / sizeof(CHAR16)];
    ErrorRecordName(name, static_cast<UINT16>(i));
    UINTN size = 0;
    status = gRuntimeServices->GetVariable(name, &EFI_HARDWARE_ERROR_VARIABLE_GUID, nullptr, &size, nullptr);
    if (status == EFI_NOT_FOUND) {
      *index = static_cast<UINT16>(i);
      return EFI_SUCCESS;
    }
  }
  return status == EFI_BUFFER_TOO_SMALL ? EFI_OUT_OF_RESOURCES : status;
}
