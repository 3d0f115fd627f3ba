// Processor, cache and pass-through SMBIOS records.
//
// The pre-memory phases describe each cache and each processor package in a GUID HOB, and may
// hand over complete SMBIOS structures in HOBs of their own. The cache records go first: the
// processor records name the handles the SMBIOS protocol assigned to them.
//
// HOBs come from earlier firmware and are checked before they are used: a HOB shorter than its
// fixed fields produces no record, a string set that does not end with the double NUL inside the
// HOB produces no record, processor strings are read only inside the HOB, and a socket or cache
// level outside the handle table never writes outside it.
#include "board/smbios/smbios_records.h"

#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/text_helpers.h"

// Complete SMBIOS structure (formatted area and string set) ready to be added.
inline constexpr EFI_GUID kSmbiosRecordHobGuid = Guid("798e722e-15b2-4e13-8ae9-6ba30ff7f167");
// One cache of one processor package.
inline constexpr EFI_GUID kCacheInfoHobGuid = Guid("d805b74e-1460-4755-bb36-1e8c8ad678d7");
// One processor package.
inline constexpr EFI_GUID kProcessorInfoHobGuid = Guid("e6d73d92-ff56-4146-afac-1c18817d6871");

// Cache-information HOB data: offsets from the start of the data.
namespace cache_hob {
inline constexpr UINTN kSocket = 0x00;             // u16, 0-7
inline constexpr UINTN kSocketDesignation = 0x04;  // u8 string number
inline constexpr UINTN kConfiguration = 0x05;      // u16, bits 0-2 = level - 1
inline constexpr UINTN kMaximumSize = 0x07;        // u16
inline constexpr UINTN kInstalledSize = 0x09;      // u16
inline constexpr UINTN kSupportedSramType = 0x0B;  // u16
inline constexpr UINTN kCurrentSramType = 0x0D;    // u16
inline constexpr UINTN kSpeed = 0x0F;              // u8
inline constexpr UINTN kErrorCorrection = 0x10;    // u8
inline constexpr UINTN kSystemCacheType = 0x11;    // u8
inline constexpr UINTN kAssociativity = 0x12;      // u8
inline constexpr UINTN kMaximumSize2 = 0x13;       // u32
inline constexpr UINTN kInstalledSize2 = 0x17;     // u32
inline constexpr UINTN kStrings = 0x1B;            // string set, to the end of the HOB
}  // namespace cache_hob

// Processor-information HOB data.
namespace processor_hob {
inline constexpr UINTN kSocket = 0x02;             // u16, 0-7
inline constexpr UINTN kType = 0x04;               // u8
inline constexpr UINTN kFamily = 0x05;             // u16
inline constexpr UINTN kManufacturerFirst = 0x07;  // u8, 1 = first string is the manufacturer
inline constexpr UINTN kId = 0x08;                 // u64
inline constexpr UINTN kVersionFirst = 0x10;       // u8, 1 = first string is the version
inline constexpr UINTN kVoltage = 0x11;            // u8
inline constexpr UINTN kExternalClock = 0x12;      // u16
inline constexpr UINTN kMaxSpeed = 0x14;           // u16
inline constexpr UINTN kCurrentSpeed = 0x16;       // u16
inline constexpr UINTN kStatus = 0x18;             // u8
inline constexpr UINTN kUpgrade = 0x19;            // u8
inline constexpr UINTN kCoreCount = 0x1A;          // u16
inline constexpr UINTN kCoresEnabled = 0x1C;       // u16
inline constexpr UINTN kThreadCount = 0x1E;        // u16
inline constexpr UINTN kCharacteristics = 0x20;    // u16
inline constexpr UINTN kStrings = 0x22;            // two NUL-terminated strings
}  // namespace processor_hob

inline constexpr UINTN kSocketCount = 8;
inline constexpr UINTN kCacheLevels = 3;
inline constexpr UINT16 kCacheLevelMask = 0x7;
inline constexpr EFI_SMBIOS_HANDLE kNoCacheHandle = 0xFFFF;

// A count in an 8-bit field: itself up to 254, 0xFF from 255 on (the 16-bit field has the count).
constexpr UINT8 CountByte(UINT16 count) { return count >= 0xFF ? 0xFF : static_cast<UINT8>(count); }

// Handles of the cache records, by socket and level; kNoCacheHandle where no record was added.
EFI_SMBIOS_HANDLE gCacheHandleTable[kSocketCount][kCacheLevels];

// The processor record, reused for every processor HOB, and its six string slots.
SMBIOS_TABLE_TYPE4 gProcessorRecord;
const CHAR8* gProcessorStrings[kSmbiosStringSlots];

namespace {

constexpr const CHAR8 kSocketDesignation[] = "U3E1";
constexpr const CHAR8 kToBeFilled[] = "To Be Filled By O.E.M.";

// Offset just past the double NUL that ends the string set starting at `from`, or 0 when the set
// does not end within `size` bytes.
UINTN StringSetEnd(const UINT8* bytes, UINTN from, UINTN size) {
  for (UINTN i = from; i + 1 < size; ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0) return i + 2;
  return 0;
}

}  // namespace

EFI_SMBIOS_PROTOCOL* LocateSmbios() {
  VOID* interface = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&EFI_SMBIOS_PROTOCOL_GUID, nullptr, &interface))) return nullptr;
  return static_cast<EFI_SMBIOS_PROTOCOL*>(interface);
}

void PublishHobSmbiosRecords() {
  EFI_SMBIOS_PROTOCOL* smbios = LocateSmbios();
  if (smbios == nullptr) return;
  for (const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&kSmbiosRecordHobGuid); hob != nullptr;
       hob = FindNextGuidHob(&kSmbiosRecordHobGuid, hob)) {
    const auto* data = static_cast<const UINT8*>(GuidHobData(hob));
    const UINTN size = GuidHobDataSize(hob);
    // Only a whole structure goes to the protocol, which finds the record's end by its double NUL.
    if (size < sizeof(SMBIOS_STRUCTURE)) continue;
    const UINT8 length = reinterpret_cast<const SMBIOS_STRUCTURE*>(data)->Length;
    if (length < sizeof(SMBIOS_STRUCTURE) || length > size || StringSetEnd(data, length, size) == 0) continue;
    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    // The protocol copies the record; statuses are not examined, the handles not kept.
    (void)smbios->Add(smbios, nullptr, &handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(const_cast<UINT8*>(data)));
  }
}

// 0xFFFF is the handle of a cache level that has no record ("not provided"); 0 would name the
// BIOS information record.
void ClearCacheHandleTable() {
  for (auto& socket : gCacheHandleTable)
    for (EFI_SMBIOS_HANDLE& handle : socket) handle = kNoCacheHandle;
}

EFI_STATUS PublishCacheRecords() {
  EFI_SMBIOS_PROTOCOL* smbios = LocateSmbios();
  if (smbios == nullptr) return EFI_UNSUPPORTED;
  // The two 32-bit size fields exist from SMBIOS 3.1 on (4.0 included).
  const bool withSize2 = smbios->MajorVersion > 3 || (smbios->MajorVersion == 3 && smbios->MinorVersion >= 1);
  const UINT8 length = withSize2 ? kSmbiosType7LengthV31 : kSmbiosType7LengthV30;

  for (const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&kCacheInfoHobGuid); hob != nullptr;
       hob = FindNextGuidHob(&kCacheInfoHobGuid, hob)) {
    const auto* data = static_cast<const UINT8*>(GuidHobData(hob));
    const UINTN size = GuidHobDataSize(hob);
    if (size < cache_hob::kStrings) continue;  // shorter than its fixed fields
    const UINT16 socket = ReadUnaligned16(data + cache_hob::kSocket);
    if (socket >= kSocketCount) continue;
    const UINTN stringBytes = size - cache_hob::kStrings;
    if (StringSetEnd(data, cache_hob::kStrings, size) == 0) continue;  // no terminating double NUL

    auto* record = static_cast<UINT8*>(PoolAllocZeroed(length + stringBytes));
    if (record == nullptr) return EFI_OUT_OF_RESOURCES;
    auto* cache = reinterpret_cast<SMBIOS_TABLE_TYPE7*>(record);
    const UINT16 configuration = ReadUnaligned16(data + cache_hob::kConfiguration);
    cache->Hdr.Type = SMBIOS_TYPE_CACHE_INFORMATION;
    cache->Hdr.Length = length;
    cache->Hdr.Handle = 0;
    cache->SocketDesignation = data[cache_hob::kSocketDesignation];
    cache->CacheConfiguration = configuration;
    cache->MaximumCacheSize = ReadUnaligned16(data + cache_hob::kMaximumSize);
    cache->InstalledSize = ReadUnaligned16(data + cache_hob::kInstalledSize);
    cache->SupportedSRAMType = ReadUnaligned16(data + cache_hob::kSupportedSramType);
    cache->CurrentSRAMType = ReadUnaligned16(data + cache_hob::kCurrentSramType);
    cache->CacheSpeed = data[cache_hob::kSpeed];
    cache->ErrorCorrectionType = data[cache_hob::kErrorCorrection];
    cache->SystemCacheType = data[cache_hob::kSystemCacheType];
    cache->Associativity = data[cache_hob::kAssociativity];
    if (withSize2) {
      cache->MaximumCacheSize2 = ReadUnaligned32(data + cache_hob::kMaximumSize2);
      cache->InstalledSize2 = ReadUnaligned32(data + cache_hob::kInstalledSize2);
    }
    // The string set as the HOB holds it (the structure's end is its double NUL).
    CopyBytes(record + length, data + cache_hob::kStrings, stringBytes);

    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    const EFI_STATUS status = smbios->Add(smbios, nullptr, &handle, &cache->Hdr);
    FreePool(record);
    if (EFI_ERROR(status)) return status;
    // A level above 3 has no column: its record stands, but no processor record refers to it.
    const UINT16 level = configuration & kCacheLevelMask;
    if (level < kCacheLevels) gCacheHandleTable[socket][level] = handle;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PublishProcessorRecords() {
  EFI_SMBIOS_PROTOCOL* smbios = LocateSmbios();
  if (smbios == nullptr) return EFI_UNSUPPORTED;

  for (const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&kProcessorInfoHobGuid); hob != nullptr;
       hob = FindNextGuidHob(&kProcessorInfoHobGuid, hob)) {
    const auto* data = static_cast<const UINT8*>(GuidHobData(hob));
    const UINTN size = GuidHobDataSize(hob);
    if (size < processor_hob::kStrings) continue;  // shorter than its fixed fields
    const UINT16 socket = ReadUnaligned16(data + processor_hob::kSocket);
    if (socket >= kSocketCount) continue;

    ZeroBytes(&gProcessorRecord, sizeof gProcessorRecord);
    SMBIOS_TABLE_TYPE4& p = gProcessorRecord;
    p.Hdr.Type = SMBIOS_TYPE_PROCESSOR_INFORMATION;
    p.Hdr.Length = sizeof(SMBIOS_TABLE_TYPE4);
    p.Hdr.Handle = 0;
    gProcessorStrings[0] = kSocketDesignation;
    p.Socket = 1;

    const UINT16 family = ReadUnaligned16(data + processor_hob::kFamily);
    p.ProcessorType = data[processor_hob::kType];
    p.ProcessorFamily = static_cast<UINT8>(family);
    p.ProcessorFamily2 = family;
    p.ProcessorId = ReadUnaligned64(data + processor_hob::kId);
    p.Voltage = data[processor_hob::kVoltage];
    p.ExternalClock = ReadUnaligned16(data + processor_hob::kExternalClock);
    p.MaxSpeed = ReadUnaligned16(data + processor_hob::kMaxSpeed);
    p.CurrentSpeed = ReadUnaligned16(data + processor_hob::kCurrentSpeed);
    p.Status = data[processor_hob::kStatus];
    p.ProcessorUpgrade = data[processor_hob::kUpgrade];
    const UINT16 cores = ReadUnaligned16(data + processor_hob::kCoreCount);
    const UINT16 enabled = ReadUnaligned16(data + processor_hob::kCoresEnabled);
    const UINT16 threads = ReadUnaligned16(data + processor_hob::kThreadCount);
    // The 8-bit counts hold 0xFF once a count no longer fits them; the 16-bit ones hold the count.
    p.CoreCount = CountByte(cores);
    p.CoreCount2 = cores;
    p.EnabledCoreCount = CountByte(enabled);
    p.EnabledCoreCount2 = enabled;
    p.ThreadCount = CountByte(threads);
    p.ThreadCount2 = threads;
    p.ProcessorCharacteristics = ReadUnaligned16(data + processor_hob::kCharacteristics);

    // The two strings, each only when its NUL lies inside the HOB; one that runs off the end is
    // treated as absent.
    const CHAR8* first = nullptr;
    const CHAR8* second = nullptr;
    const auto* text = reinterpret_cast<const CHAR8*>(data + processor_hob::kStrings);
    const UINTN room = size - processor_hob::kStrings;
    const UINTN firstLength = AsciiLengthBounded(text, room);
    if (firstLength < room) {
      first = text;
      const UINTN secondRoom = room - firstLength - 1;
      if (AsciiLengthBounded(text + firstLength + 1, secondRoom) < secondRoom) second = text + firstLength + 1;
    }
    gProcessorStrings[1] = nullptr;
    gProcessorStrings[2] = nullptr;
    if (data[processor_hob::kManufacturerFirst] == 1) {
      gProcessorStrings[1] = first;
      gProcessorStrings[2] = second;
    } else if (data[processor_hob::kVersionFirst] == 1) {
      gProcessorStrings[2] = first;
      gProcessorStrings[1] = second;
    }

    // Strings are numbered in slot order; an absent or empty one gives 0.
    UINT8 next = 2;
    auto number = [&next](const CHAR8* s) -> UINT8 { return (s != nullptr && s[0] != 0) ? next++ : 0; };
    p.ProcessorManufacturer = number(gProcessorStrings[1]);
    p.ProcessorVersion = number(gProcessorStrings[2]);
    p.SerialNumber = next++;
    p.AssetTag = next++;
    p.PartNumber = next++;
    gProcessorStrings[3] = kToBeFilled;
    gProcessorStrings[4] = kToBeFilled;
    gProcessorStrings[5] = kToBeFilled;

    p.L1CacheHandle = gCacheHandleTable[socket][0];
    p.L2CacheHandle = gCacheHandleTable[socket][1];
    p.L3CacheHandle = gCacheHandleTable[socket][2];

    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    // A failing processor record affects only that processor.
    (void)AddSmbiosRecordWithStrings(&p.Hdr, gProcessorStrings, smbios, &handle);
  }
  return EFI_SUCCESS;
}

EFI_STATUS AddSmbiosRecordWithStrings(const SMBIOS_STRUCTURE* formatted, const CHAR8* const* strings, UINTN count,
                                      const EFI_SMBIOS_PROTOCOL* smbios, EFI_SMBIOS_HANDLE* handle) {
  UINTN size = formatted->Length;
  bool anyString = false;
  for (UINTN i = 0; i < count; ++i)
    if (strings[i] != nullptr && strings[i][0] != 0) {
      size += AsciiLength(strings[i]) + 1;
      anyString = true;
    }
  size += 1;
  if (!anyString) size += 1;  // an empty string set still ends with two NULs

  auto* record = static_cast<UINT8*>(PoolAllocZeroed(size));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyBytes(record, formatted, formatted->Length);
  UINTN at = formatted->Length;
  for (UINTN i = 0; i < count; ++i) {
    if (strings[i] == nullptr || strings[i][0] == 0) continue;
    // The space was counted above, so the copy fits.
    (void)AsciiCopyBounded(reinterpret_cast<CHAR8*>(record + at), size - at, strings[i]);
    at += AsciiLength(strings[i]) + 1;
  }
  *handle = SMBIOS_HANDLE_PI_RESERVED;
  const EFI_STATUS status = smbios->Add(smbios, nullptr, handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(record));
  FreePool(record);
  return status;
}
