// Read-only access to the PI hand-off block list.
#pragma once

#include "support/frame/memory_primitives.h"

#include "support/uefi/hob.h"

// The HOB list, looked up in the configuration table on first use and cached; null when absent.
const void* LocateHobList();
// Forgets the cached pointer; the constructor sequence starts from an empty cache.
void ResetHobListCache();

// The first GUID-extension HOB with that name (the header; data at offset 24), or null.
const EFI_HOB_GENERIC_HEADER* FindGuidHob(const EFI_GUID* name);
// The next GUID-extension HOB with that name after `previous`, or null.
const EFI_HOB_GENERIC_HEADER* FindNextGuidHob(const EFI_GUID* name, const EFI_HOB_GENERIC_HEADER* previous);

// The HOB after `hob` (its length is the distance). A zero length ends the walk (null) so that
// a damaged list cannot make a walker spin forever.
const EFI_HOB_GENERIC_HEADER* NextHob(const EFI_HOB_GENERIC_HEADER* hob);

// The header fields of a HOB. An earlier phase may leave HOBs at any byte offset (their lengths
// need not be multiples of 8), so the fields are read without assuming alignment.
inline UINT16 HobTypeOf(const EFI_HOB_GENERIC_HEADER* hob) {
  return ReadUnaligned16(reinterpret_cast<const UINT8*>(hob) + offsetof(EFI_HOB_GENERIC_HEADER, HobType));
}
inline UINT16 HobLengthOf(const EFI_HOB_GENERIC_HEADER* hob) {
  return ReadUnaligned16(reinterpret_cast<const UINT8*>(hob) + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
}

inline const void* GuidHobData(const EFI_HOB_GENERIC_HEADER* hob) {
  return reinterpret_cast<const UINT8*>(hob) + sizeof(EFI_HOB_GUID_TYPE);
}
// Data bytes of a GUID HOB; 0 when the HOB is shorter than its own header.
inline UINTN GuidHobDataSize(const EFI_HOB_GENERIC_HEADER* hob) {
  const UINTN length = HobLengthOf(hob);
  return length > sizeof(EFI_HOB_GUID_TYPE) ? length - sizeof(EFI_HOB_GUID_TYPE) : 0;
}
