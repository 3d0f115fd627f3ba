/*
 * Walks the hand-off block list, whose start is kept in one cached pointer. The GUID searches step
 * from block to block by header length until a match, the end marker or a zero length.
 */
#include "support/frame/hob_list.h"

#include <stddef.h>

#include "support/frame/configuration_table.h"

namespace {
const void* gHobListCache = nullptr;

// GUIDs are compared as two 64-bit halves, read without assuming alignment.
bool SameGuid(const void* a, const EFI_GUID* b) {
  UINT64 x[2], y[2];
  __builtin_memcpy(x, a, 16);
  __builtin_memcpy(y, b, 16);
  return x[0] == y[0] && x[1] == y[1];
}
}  // namespace

const void* LocateHobList() {
  if (gHobListCache == nullptr) {
    void* table = nullptr;
    // The status can be ignored: failure leaves table null, so the cache stays empty and the next
    // call searches again.
    FindConfigurationTable(&EFI_HOB_LIST_GUID, &table);
    gHobListCache = table;
  }
  return gHobListCache;
}

void ResetHobListCache() { gHobListCache = nullptr; }

const EFI_HOB_GENERIC_HEADER* NextHob(const EFI_HOB_GENERIC_HEADER* hob) {
  const UINT16 length = HobLengthOf(hob);
  if (length == 0) return nullptr;
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<const UINT8*>(hob) + length);
}

const EFI_HOB_GENERIC_HEADER* FindNextGuidHob(const EFI_GUID* name, const EFI_HOB_GENERIC_HEADER* previous) {
  // Resuming starts one block past previous; starting on it would return the same match again.
  const EFI_HOB_GENERIC_HEADER* hob =
      previous ? NextHob(previous) : static_cast<const EFI_HOB_GENERIC_HEADER*>(LocateHobList());
  for (; hob != nullptr && HobTypeOf(hob) != EFI_HOB_TYPE_END_OF_HOB_LIST; hob = NextHob(hob)) {
    // The length test comes before the name is read, so a short block cannot match on its
    // neighbour's bytes.
    if (HobTypeOf(hob) == EFI_HOB_TYPE_GUID_EXTENSION && HobLengthOf(hob) >= sizeof(EFI_HOB_GUID_TYPE) &&
        SameGuid(reinterpret_cast<const UINT8*>(hob) + offsetof(EFI_HOB_GUID_TYPE, Name), name))
      return hob;
  }
  return nullptr;
}

const EFI_HOB_GENERIC_HEADER* FindGuidHob(const EFI_GUID* name) { return FindNextGuidHob(name, nullptr); }
