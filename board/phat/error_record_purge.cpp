// Before every build the error records of the previous table are deleted: the "HwErrRec####"
// variables whose section type is one of the health information types. The scan stops at the
// first index that holds no record.
#include "board/phat/phat.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/frame/variables.h"
#include "support/uefi/cper.h"
#include "support/uefi/runtime_services.h"

namespace {
constexpr EFI_VARIABLE_ATTRIBUTES kErrorRecordAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                           EFI_VARIABLE_RUNTIME_ACCESS |
                                                           EFI_VARIABLE_HARDWARE_ERROR_RECORD;
constexpr UINTN kSectionTypeOffset =
    sizeof(EFI_COMMON_ERROR_RECORD_HEADER) + offsetof(EFI_ERROR_SECTION_DESCRIPTOR, SectionType);
static_assert(kSectionTypeOffset == 144);

BOOLEAN IsHealthSection(const UINT8* record, UINTN size) {
  // A record too short for a section descriptor is not one of these.
  if (size < kSectionTypeOffset + sizeof(EFI_GUID)) return kFalse;
  EFI_GUID type;
  CopyBytes(&type, record + kSectionTypeOffset, sizeof type);
  for (const EFI_GUID* health : gHealthInfoTypeList)
    if (GuidEquals(type, *health)) return kTrue;
  return kFalse;
}
}  // namespace

EFI_STATUS PurgeHealthErrorRecords() {
  for (UINT32 i = 0; i <= 0xFFFF; ++i) {
    CHAR16 name[kErrorRecordNameSize / sizeof(CHAR16)];
    ErrorRecordName(name, static_cast<UINT16>(i));
    void* record = nullptr;
    UINTN size = 0;
    const EFI_STATUS status = GetVariableAlloc(name, &EFI_HARDWARE_ERROR_VARIABLE_GUID, &record, &size);
    if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
    if (EFI_ERROR(status)) return status;
    const BOOLEAN remove = IsHealthSection(static_cast<const UINT8*>(record), record != nullptr ? size : 0);
    if (record != nullptr) FreePool(record);
    if (remove) {
      const EFI_STATUS deleted =
          gRuntimeServices->SetVariable(name, &EFI_HARDWARE_ERROR_VARIABLE_GUID, kErrorRecordAttributes, 0, nullptr);
      if (EFI_ERROR(deleted)) return deleted;
    }
  }
  return EFI_SUCCESS;
}
