// The CPER template of the board's hardware error records: record header and one section
// descriptor, with the time of the real-time clock and the system UUID of SMBIOS as platform and
// creator. The writer fills the lengths and the record ID.
#include "board/phat/phat.h"
#include "support/frame/configuration_table.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/uefi/cper.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/smbios.h"

namespace {

constexpr UINT8 kSystemInformationType = 1;
constexpr UINT8 kSystemUuidMinimumLength = 0x19;
constexpr UINTN kSystemUuidOffset = offsetof(SMBIOS_TABLE_TYPE1, Uuid);

// The UUID of the first system information structure, or FALSE (zero) when there is none.
BOOLEAN FindSystemUuid(EFI_GUID* uuid) {
  const UINT8* table = nullptr;
  UINT64 size = 0;
  void* entry = nullptr;
  if (!EFI_ERROR(FindConfigurationTable(&SMBIOS3_TABLE_GUID, &entry)) && entry != nullptr) {
    const auto* ep = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(entry);
    table = reinterpret_cast<const UINT8*>(static_cast<UINTN>(ep->TableAddress));
    size = ep->TableMaximumSize;
  } else if (!EFI_ERROR(FindConfigurationTable(&SMBIOS_TABLE_GUID, &entry)) && entry != nullptr) {
    const auto* ep = static_cast<const UINT8*>(entry);
    table = reinterpret_cast<const UINT8*>(
        static_cast<UINTN>(ReadUnaligned32(ep + SMBIOS_ENTRY_POINT_TABLE_ADDRESS_OFFSET)));
    size = ReadUnaligned16(ep + SMBIOS_ENTRY_POINT_TABLE_LENGTH_OFFSET);
  }
  if (table == nullptr) return kFalse;

  UINT64 at = 0;
  while (at + sizeof(SMBIOS_STRUCTURE) <= size) {
    const UINT8 type = table[at];
    const UINT8 length = table[at + 1];
    if (length < sizeof(SMBIOS_STRUCTURE) || at + length > size) return kFalse;
    if (type == kSystemInformationType) {
      if (length < kSystemUuidMinimumLength) return kFalse;
      CopyBytes(uuid, table + at + kSystemUuidOffset, sizeof *uuid);
      return kTrue;
    }
    // The formatted area, then the strings up to and including their double NUL.
    UINT64 next = at + length;
    while (next + 1 < size && !(table[next] == 0 && table[next + 1] == 0)) ++next;
    next += 2;
    if (next >= size) return kFalse;
    at = next;
  }
  return kFalse;
}

}  // namespace

EFI_STATUS BuildCperHeader(UINT8* buffer) {
  ZeroBytes(buffer, kCperPrefixSize);
  auto* header = reinterpret_cast<EFI_COMMON_ERROR_RECORD_HEADER*>(buffer);
  auto* section = reinterpret_cast<EFI_ERROR_SECTION_DESCRIPTOR*>(buffer + sizeof(EFI_COMMON_ERROR_RECORD_HEADER));
  header->SignatureStart = EFI_ERROR_RECORD_SIGNATURE_START;
  header->Revision = EFI_ERROR_RECORD_REVISION;
  header->SignatureEnd = EFI_ERROR_RECORD_SIGNATURE_END;
  header->SectionCount = 1;
  header->ErrorSeverity = EFI_GENERIC_ERROR_INFO;
  header->ValidationBits = EFI_ERROR_RECORD_HEADER_PLATFORM_ID_VALID;
  header->NotificationType = EFI_EVENT_NOTIFICATION_TYPE_BOOT_GUID;
  section->SectionOffset = kCperPrefixSize;
  section->Revision = EFI_ERROR_SECTION_REVISION;
  section->SectionFlags = EFI_ERROR_SECTION_FLAGS_PRIMARY;
  section->Severity = EFI_GENERIC_ERROR_INFO;

  // Status not examined: a clock that cannot be read leaves the timestamp zero.
  EFI_TIME now;
  ZeroBytes(&now, sizeof now);
  gRuntimeServices->GetTime(&now, nullptr);
  header->TimeStamp.Seconds = now.Second;
  header->TimeStamp.Minutes = now.Minute;
  header->TimeStamp.Hours = now.Hour;
  header->TimeStamp.Day = now.Day;
  header->TimeStamp.Month = now.Month;
  header->TimeStamp.Year = static_cast<UINT8>(now.Year % 100);
  header->TimeStamp.Century = static_cast<UINT8>(10 * (now.Year / 1000 % 10) + now.Year / 100 % 10 + 1);

  EFI_GUID uuid;
  ZeroBytes(&uuid, sizeof uuid);
  FindSystemUuid(&uuid);
  header->PlatformID = uuid;
  header->CreatorID = uuid;
  return EFI_SUCCESS;
}
