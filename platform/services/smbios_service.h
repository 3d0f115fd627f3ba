// The SMBIOS component of the emulated firmware: EFI_SMBIOS_PROTOCOL with handle assignment,
// GetNext walks, string updates and removal, and a real SMBIOS 3 entry point and structure table
// published as a configuration table, rebuilt and checksummed on every change.
//
// Records are copied on Add; their size is found by the double NUL that ends the string set. The
// scan never leaves the pool allocation the record lies in, so a record without its terminator is
// refused (EFI_INVALID_PARAMETER) and noted in Faults() instead of read past its buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/uefi/smbios.h"

namespace emu {

class Core;

struct SmbiosRecord {
  EFI_SMBIOS_HANDLE handle = 0;
  EFI_HANDLE producer = nullptr;
  std::string agent;           // who added it
  std::vector<uint8_t> bytes;  // formatted area and string set, both NULs included
  uint8_t Type() const { return bytes[0]; }
  uint8_t Length() const { return bytes[1]; }
};

class SmbiosService {
 public:
  // Installs the protocol on a new handle and an empty table (just the end-of-table record).
  SmbiosService(Core& core, uint8_t major, uint8_t minor);
  // Leaves the core alone: the core (and the table memory it holds) may already be gone.
  ~SmbiosService() = default;
  SmbiosService(const SmbiosService&) = delete;
  SmbiosService& operator=(const SmbiosService&) = delete;

  EFI_SMBIOS_PROTOCOL* Protocol() { return &instance_.protocol; }
  // The service behind an interface this class installed.
  static SmbiosService* From(const EFI_SMBIOS_PROTOCOL* protocol);
  // The version the protocol reports and the entry point carries.
  void SetVersion(uint8_t major, uint8_t minor);

  // Another component's record (as earlier firmware adds type 0 and 1): an assigned handle.
  EFI_SMBIOS_HANDLE AddHost(const std::vector<uint8_t>& record, const std::string& agent = "SmbiosDxe");

  const std::vector<SmbiosRecord>& Records() const { return records_; }
  std::vector<const SmbiosRecord*> RecordsBy(const std::string& agent) const;
  const SmbiosRecord* Find(EFI_SMBIOS_HANDLE handle) const;
  // Problems seen in callers' records (unterminated string sets, bad lengths ...).
  const std::vector<std::string>& Faults() const { return faults_; }

  // Knob: consulted before every Add of a driver; a status other than EFI_SUCCESS refuses it.
  void SetAddFilter(std::function<EFI_STATUS(const SmbiosRecord&)> filter) { filter_ = std::move(filter); }

  // The published table: the entry point in core memory and the structure table it points at.
  const SMBIOS_TABLE_3_0_ENTRY_POINT* EntryPoint() const { return entryPoint_; }
  std::vector<uint8_t> TableBytes() const;
  // The table as `dmidecode --from-dump` reads it: the entry point at offset 0 with its table
  // address rewritten to 32 and its checksum fixed, the structure table at offset 32.
  std::vector<uint8_t> DumpImage() const;

 private:
  struct Instance {
    EFI_SMBIOS_PROTOCOL protocol;
    SmbiosService* self;
  };
  static EFI_STATUS EFIAPI Add(const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE producer, EFI_SMBIOS_HANDLE* handle,
                               EFI_SMBIOS_TABLE_HEADER* record);
  static EFI_STATUS EFIAPI UpdateString(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* handle, UINTN* stringNumber,
                                        CHAR8* string);
  static EFI_STATUS EFIAPI Remove(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE handle);
  static EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* handle, EFI_SMBIOS_TYPE* type,
                                   EFI_SMBIOS_TABLE_HEADER** record, EFI_HANDLE* producer);

  EFI_SMBIOS_HANDLE FreeHandle() const;
  // Bytes a record occupies when it may not extend past `limit` bytes; 0 when it is malformed.
  size_t MeasureRecord(const uint8_t* record, size_t limit, std::string* problem) const;
  size_t AllocationRoom(const void* p) const;  // bytes from p to the end of its core allocation
  void Rebuild();

  Core& core_;
  Instance instance_;
  std::vector<SmbiosRecord> records_;
  std::vector<std::string> faults_;
  std::function<EFI_STATUS(const SmbiosRecord&)> filter_;
  SMBIOS_TABLE_3_0_ENTRY_POINT* entryPoint_ = nullptr;
  uint8_t* table_ = nullptr;
  size_t tableSize_ = 0;
};

// The service whose protocol is installed in this core, or null.
SmbiosService* FindSmbiosService(Core& core);

// Size of the structure at `p` (formatted area, strings, double NUL) within `limit` bytes; 0 when
// it does not end there.
size_t SmbiosStructureSize(const uint8_t* p, size_t limit);
// The strings of a structure, in order (string number i + 1 at index i).
std::vector<std::string> SmbiosStrings(const uint8_t* p, size_t size);

}  // namespace emu
