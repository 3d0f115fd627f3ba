// Processor, cache and pass-through SMBIOS records built from the HOBs of the earlier boot phases.
#pragma once

#include "support/uefi/smbios.h"

// Adds every complete SMBIOS structure an earlier phase left in an SMBIOS-record HOB.
void PublishHobSmbiosRecords();

// Clears the cache-handle table (8 sockets x 3 levels) before the cache records are built.
void ClearCacheHandleTable();

// One type 7 record per cache-information HOB; the assigned handles fill the cache-handle table.
EFI_STATUS PublishCacheRecords();

// One type 4 record per processor-information HOB, pointing at the cache records of its socket.
EFI_STATUS PublishProcessorRecords();

// The SMBIOS protocol, or null when it is not installed.
EFI_SMBIOS_PROTOCOL* LocateSmbios();

// Builds a record from `formatted` (its Length bytes) and the non-null, non-empty strings of the
// `count` slots, in slot order, and adds it with an assigned handle stored in *handle. The
// strings are numbered from 1 in that order.
EFI_STATUS AddSmbiosRecordWithStrings(const SMBIOS_STRUCTURE* formatted, const CHAR8* const* strings, UINTN count,
                                      const EFI_SMBIOS_PROTOCOL* smbios, EFI_SMBIOS_HANDLE* handle);

// Number of string slots of the processor record.
inline constexpr UINTN kSmbiosStringSlots = 6;

inline EFI_STATUS AddSmbiosRecordWithStrings(const SMBIOS_STRUCTURE* formatted,
                                             const CHAR8* const strings[kSmbiosStringSlots],
                                             const EFI_SMBIOS_PROTOCOL* smbios, EFI_SMBIOS_HANDLE* handle) {
  return AddSmbiosRecordWithStrings(formatted, strings, kSmbiosStringSlots, smbios, handle);
}
