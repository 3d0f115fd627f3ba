// EFI_GUID: three little-endian fields and eight bytes, 4-byte aligned.
#pragma once

#include "support/uefi/base.h"

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);
static_assert(offsetof(EFI_GUID, Data2) == 4 && offsetof(EFI_GUID, Data3) == 6 && offsetof(EFI_GUID, Data4) == 8);

namespace guid_text {
// Reached only when a GUID text is malformed: not constexpr, so the conversion fails to compile.
void MalformedGuidText();
consteval UINT8 HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<UINT8>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<UINT8>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<UINT8>(c - 'A' + 10);
  MalformedGuidText();
  return 0;
}
consteval UINT64 Hex(const char* text, int digits) {
  UINT64 value = 0;
  for (int i = 0; i < digits; ++i) value = value << 4 | HexDigit(text[i]);
  return value;
}
}  // namespace guid_text

// A GUID from its registry form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", converted at compile time;
// any other text does not compile.
consteval EFI_GUID Guid(const char (&text)[37]) {
  using guid_text::Hex;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') guid_text::MalformedGuidText();
  EFI_GUID guid{static_cast<UINT32>(Hex(text, 8)),
                static_cast<UINT16>(Hex(text + 9, 4)),
                static_cast<UINT16>(Hex(text + 14, 4)),
                {}};
  guid.Data4[0] = static_cast<UINT8>(Hex(text + 19, 2));
  guid.Data4[1] = static_cast<UINT8>(Hex(text + 21, 2));
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<UINT8>(Hex(text + 24 + 2 * i, 2));
  return guid;
}

constexpr bool GuidEquals(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// Event groups of UEFI and PI.
inline constexpr EFI_GUID EFI_EVENT_GROUP_EXIT_BOOT_SERVICES = Guid("27abf055-b1b8-4c26-8048-748f37baa2df");
inline constexpr EFI_GUID EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE = Guid("13fa7698-c831-49c7-87ea-8f43fcc25196");
inline constexpr EFI_GUID EFI_EVENT_GROUP_MEMORY_MAP_CHANGE = Guid("78bee926-692f-48fd-9edb-01422ef0d7ab");
inline constexpr EFI_GUID EFI_EVENT_GROUP_READY_TO_BOOT = Guid("7ce88fb3-4bd7-4679-87a8-a8d8dee50d2b");
inline constexpr EFI_GUID EFI_END_OF_DXE_EVENT_GROUP_GUID = Guid("02ce967a-dd7e-4ffc-9ee7-810cf0470880");

// Configuration tables the frame looks up.
inline constexpr EFI_GUID EFI_HOB_LIST_GUID = Guid("7739f24c-93d7-11d4-9a3a-0090273fc14d");
inline constexpr EFI_GUID EFI_DXE_SERVICES_TABLE_GUID = Guid("05ad34ba-6f02-4214-952e-4da0398e2bb9");

// The conversion against the fields of a GUID written out by hand (EFI_GLOBAL_VARIABLE).
static_assert(GuidEquals(Guid("8be4df61-93ca-11d2-aa0d-00e098032b8c"),
                         EFI_GUID{0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}}));
