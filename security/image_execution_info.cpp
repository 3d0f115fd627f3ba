// Image execution information records. The installed table is never edited in place: every
// addition builds a larger copy in runtime pool, installs it and frees the old one, so the
// configuration table always points at a complete table.
#include "security/image_execution_info.h"

#include "support/frame/configuration_table.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/frame/pool.h"
#include "support/uefi/memory.h"
#include "support/uefi/signature_service.h"

namespace {

// Keeps a log of image verdicts in the configuration table under EFI_IMAGE_SECURITY_DATABASE_GUID:
// a count, then packed entries of header, name, device path and optional signature list.
// RecordImageExecution measures the new parts, finds the installed table, drops a repeat and
// otherwise appends. MakeSignatureList wraps raw data into the list it takes, and
// RecordCertificateStack runs both for the certificates of a stack. No state is cached between
// calls, and an entry's InfoSize is the only way to reach the next one.
constexpr UINTN kTableHeaderSize = sizeof(UINTN);  // NumberOfImages
constexpr UINTN kEntryHeaderSize = sizeof(EFI_IMAGE_EXECUTION_INFO);
constexpr UINTN kListHeaderSize = sizeof(EFI_SIGNATURE_LIST);
constexpr UINTN kOneEntryListOverhead = kListHeaderSize + sizeof(EFI_SIGNATURE_DATA);
static_assert(kOneEntryListOverhead == 44);

UINTN NameSize(const CHAR16* name) {
  // A null name still takes 2 bytes, the lone terminator that RecordImageExecution writes for it;
  // "a.efi" takes 12.
  if (name == nullptr) return sizeof(CHAR16);
  UINTN characters = 0;
  while (name[characters] != 0) ++characters;
  return (characters + 1) * sizeof(CHAR16);
}

// Bytes up to and including the end-of-entire-path node; a node of type 0 or length 0 ends the
// count without an end node, and so does a node too short for its own header (it would step into
// itself).
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const UINT8* start = reinterpret_cast<const UINT8*>(path);
  const UINT8* node = start;
  for (;;) {
    const UINT8 type = node[0];
    const UINT16 length = ReadUnaligned16(node + 2);
    if (type == 0 || length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return static_cast<UINTN>(node - start);
    if (type == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return static_cast<UINTN>(node - start) + length;
    node += length;
  }
}

// Size of the installed table: the header plus every entry's InfoSize.
UINTN TableSize(const UINT8* table) {
  UINTN size = kTableHeaderSize;
  const UINTN count = ReadUnaligned64(table);
  for (UINTN i = 0; i < count; ++i)
    size += ReadUnaligned32(table + size + offsetof(EFI_IMAGE_EXECUTION_INFO, InfoSize));
  return size;
}

// An entry with the same name and the same signature type, size and first signature.
bool IsDuplicate(const UINT8* table, const CHAR16* name, UINTN nameSize, UINTN pathSize,
                 const EFI_SIGNATURE_LIST* list) {
  const UINTN count = ReadUnaligned64(table);
  UINTN offset = kTableHeaderSize;
  const UINT32 signatureSize = ReadUnaligned32(&list->SignatureSize);
  for (UINTN i = 0; i < count; ++i) {
    const UINT8* entry = table + offset;
    const UINT32 infoSize = ReadUnaligned32(entry + offsetof(EFI_IMAGE_EXECUTION_INFO, InfoSize));
    // Advanced before the checks, so that every continue below already stands at the next entry.
    offset += infoSize;
    if (infoSize <= nameSize + kEntryHeaderSize) continue;
    if (CompareBytes(entry + kEntryHeaderSize, name, nameSize) != 0) continue;
    // The entry must reach to the end of its first signature, or the compares below would run into
    // the next entry.
    if (infoSize < nameSize + pathSize + 36 + signatureSize) continue;
    const UINT8* signature = entry + kEntryHeaderSize + nameSize + pathSize;
    // The path only places the signature here. Neither its bytes nor the action are compared, so a
    // repeat leaves the first recorded action standing.
    if (CompareBytes(signature, &list->SignatureType, sizeof(EFI_GUID)) == 0 &&
        ReadUnaligned32(signature + offsetof(EFI_SIGNATURE_LIST, SignatureSize)) == signatureSize &&
        CompareBytes(signature + kListHeaderSize, reinterpret_cast<const UINT8*>(list) + kListHeaderSize,
                     signatureSize) == 0)
      return true;
  }
  return false;
}

}  // namespace

void RecordImageExecution(UINT32 action, const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* path,
                          const EFI_SIGNATURE_LIST* list, UINTN listSize) {
  if (path == nullptr) return;
  const UINTN nameSize = NameSize(name);
  const UINTN pathSize = PathSize(path);
  if (list == nullptr) listSize = 0;

  void* current = nullptr;
  // No table yet is not an error: the first record starts from a bare header with a count of 0.
  if (EFI_ERROR(FindConfigurationTable(&EFI_IMAGE_SECURITY_DATABASE_GUID, &current))) current = nullptr;
  const UINT8* old = static_cast<const UINT8*>(current);
  const UINTN oldSize = old != nullptr ? TableSize(old) : kTableHeaderSize;
  // Without a name or a list there is nothing to match on, so such entries are appended each time.
  if (old != nullptr && name != nullptr && list != nullptr && IsDuplicate(old, name, nameSize, pathSize, list)) return;

  const UINTN infoSize = kEntryHeaderSize + nameSize + pathSize + listSize;
  void* grown = nullptr;
  // Out of pool: the entry is dropped; the verdict does not depend on it.
  if (EFI_ERROR(gBootServices->AllocatePool(EfiRuntimeServicesData, oldSize + infoSize, &grown)) || grown == nullptr)
    return;
  UINT8* table = static_cast<UINT8*>(grown);
  if (old != nullptr)
    CopyBytes(table, old, oldSize);
  else
    WriteUnaligned64(table, 0);
  WriteUnaligned64(table, ReadUnaligned64(table) + 1);
  UINT8* entry = table + oldSize;
  WriteUnaligned32(entry + offsetof(EFI_IMAGE_EXECUTION_INFO, Action), action);
  // InfoSize must equal the bytes written below, since TableSize and IsDuplicate step by it.
  WriteUnaligned32(entry + offsetof(EFI_IMAGE_EXECUTION_INFO, InfoSize), static_cast<UINT32>(infoSize));
  UINT8* at = entry + kEntryHeaderSize;
  if (name != nullptr)
    CopyBytes(at, name, nameSize);
  else
    WriteUnaligned16(at, 0);
  at += nameSize;
  CopyBytes(at, path, pathSize);
  at += pathSize;
  if (listSize != 0) CopyBytes(at, list, listSize);
  if (EFI_ERROR(gBootServices->InstallConfigurationTable(&EFI_IMAGE_SECURITY_DATABASE_GUID, table))) {
    // The old table stays installed and complete.
    gBootServices->FreePool(table);
    return;
  }
  // Freed only after the install succeeded, because until then the configuration table still
  // points at it.
  if (old != nullptr) gBootServices->FreePool(const_cast<UINT8*>(old));
}

EFI_STATUS MakeSignatureList(const void* data, UINTN size, const EFI_GUID* type, EFI_SIGNATURE_LIST** list,
                             UINTN* listSize) {
  *list = nullptr;
  // Zeroed pool leaves the signature's owner GUID all zero. The caller frees the list.
  auto* made = static_cast<EFI_SIGNATURE_LIST*>(PoolAllocZeroed(kOneEntryListOverhead + size));
  if (made == nullptr) return EFI_OUT_OF_RESOURCES;
  made->SignatureType = *type;
  made->SignatureListSize = static_cast<UINT32>(kOneEntryListOverhead + size);
  made->SignatureHeaderSize = 0;
  // One signature is its owner GUID plus the data: 32 bytes of data give a SignatureSize of 48 and
  // a list of 76.
  made->SignatureSize = static_cast<UINT32>(sizeof(EFI_SIGNATURE_DATA) + size);
  CopyBytes(reinterpret_cast<UINT8*>(made) + kOneEntryListOverhead, data, size);
  *list = made;
  *listSize = kOneEntryListOverhead + size;
  return EFI_SUCCESS;
}

void RecordCertificateStack(const void* stack, UINTN stackSize, UINT32 action, const CHAR16* name,
                            const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (stack == nullptr || stackSize == 0) return;
  const UINT8* bytes = static_cast<const UINT8*>(stack);
  const UINTN count = bytes[0];
  UINTN offset = 1;
  for (UINTN i = 0; i < count && offset + sizeof(CERTIFICATE_STACK_ENTRY) <= stackSize;
       ++i, offset += sizeof(CERTIFICATE_STACK_ENTRY)) {
    const UINT32 size = ReadUnaligned32(bytes + offset + offsetof(CERTIFICATE_STACK_ENTRY, CertificateSize));
    const UINT64 address = ReadUnaligned64(bytes + offset + offsetof(CERTIFICATE_STACK_ENTRY, Certificate));
    EFI_SIGNATURE_LIST* list = nullptr;
    UINTN listSize = 0;
    if (EFI_ERROR(
            MakeSignatureList(reinterpret_cast<const void*>(address), size, &EFI_CERT_X509_GUID, &list, &listSize)))
      continue;
    RecordImageExecution(action, name, path, list, listSize);
    FreePool(list);
  }
}
