// EFI_TABLE_HEADER: the common header of the system, boot-services, runtime and DXE tables.
#pragma once

#include "support/uefi/base.h"

struct EFI_TABLE_HEADER {
  UINT64 Signature;   // table signature, eight ASCII characters
  UINT32 Revision;    // major in the upper 16 bits, minor in the lower
  UINT32 HeaderSize;  // size of the whole table in bytes
  UINT32 CRC32;       // CRC-32 of the table with this field zero
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8 && offsetof(EFI_TABLE_HEADER, CRC32) == 16);

inline constexpr UINT32 EFI_2_00_SYSTEM_TABLE_REVISION = (2u << 16) | 0;
inline constexpr UINT32 EFI_2_70_SYSTEM_TABLE_REVISION = (2u << 16) | 70;
inline constexpr UINT32 EFI_1_10_SYSTEM_TABLE_REVISION = (1u << 16) | 10;
inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;      // "IBI SYST"
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;     // "BOOTSERV"
inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;  // "RUNTSERV"
inline constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535f455844ull;          // "DXE_SERV"
