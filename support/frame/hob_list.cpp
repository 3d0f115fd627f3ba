#include "support/frame/hob_list.h"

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
    FindConfigurationTable(&EFI_HOB_LIST_GUID, &table);
    gHobListCache = table;
  }
  return gHobListCache;
}

void ResetHobListCache() { gHobListCache = nullptr; }

const EFI_HOB_GENERIC_HEADER* NextHob(const EFI_HOB_GENERIC_HEADER* hob) {
  if (hob->HobLength == 0) return nullptr;
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<const UINT8*>(hob) + hob->HobLength);
}

const EFI_HOB_GENERIC_HEADER* FindNextGuidHob(const EFI_GUID* name, const EFI_HOB_GENERIC_HEADER* previous) {
  const EFI_HOB_GENERIC_HEADER* hob =
      previous ? NextHob(previous) : static_cast<const EFI_HOB_GENERIC_HEADER*>(LocateHobList());
  for (; hob != nullptr && hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; hob = NextHob(hob)) {
    if (hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        SameGuid(&reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob)->Name, name))
      return hob;
  }
  return nullptr;
}

const EFI_HOB_GENERIC_HEADER* FindGuidHob(const EFI_GUID* name) { return FindNextGuidHob(name, nullptr); }
