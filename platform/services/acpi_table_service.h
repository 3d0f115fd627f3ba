// The ACPI component of the emulated firmware: EFI_ACPI_TABLE_PROTOCOL over a real table set.
//
// InstallAcpiTable copies the caller's table into ACPI reclaim memory as it is (a wrong checksum
// stays wrong, as the caller made it), returns a fresh key for every installation, and lists the
// copy in the XSDT and the RSDT. The RSDP (revision 2 by default) is published under the ACPI 2.0
// configuration-table GUID, and under the ACPI 1.0 GUID as well where the board asks. The root
// tables are rebuilt, and the RSDP's addresses and both checksums rewritten, after every install
// and uninstall. UninstallAcpiTable refuses a key it did not hand out (EFI_NOT_FOUND).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/uefi/acpi.h"
#include "support/uefi/acpi_table.h"

namespace emu {

class Core;

struct AcpiConfig {
  bool protocol = true;          // EFI_ACPI_TABLE_PROTOCOL installed
  bool rsdp = true;              // an RSDP published at all
  bool acpi20Table = true;       // under the ACPI 2.0 GUID
  bool acpi10Table = false;      // also under the ACPI 1.0 GUID
  uint8_t rsdpRevision = 2;      // 0/1: ACPI 1.0 pointer, the driver must use the RSDT
  bool zeroXsdtAddress = false;  // a revision 2 pointer whose XSDT address is zero
  // Bytes (0xFF) behind the last entry of both root tables, counted in their lengths: a length
  // that is not a whole number of entries.
  uint32_t rootTrailingBytes = 0;
  std::string oemId = "BRDMKR";         // six characters
  std::string oemTableId = "DESKBRD1";  // eight characters
};

struct AcpiTable {
  uint64_t key = 0;
  std::string agent;  // who installed it
  std::string signature;
  uint8_t* address = nullptr;  // the installed copy
  uint32_t length = 0;
};

// One call of the protocol (or a host-side installation), as made.
struct AcpiTableCall {
  std::string agent;
  bool install = true;
  uint64_t key = 0;  // returned by an install, passed to an uninstall
  std::string signature;
  uint32_t length = 0;
  uint64_t timeNs = 0;
  std::string phase;  // the boot phase it was made in
  EFI_STATUS status = EFI_SUCCESS;
};

class AcpiTableService {
 public:
  AcpiTableService(Core& core, AcpiConfig config);
  // Leaves the core alone: it (and the table memory it holds) may already be gone.
  ~AcpiTableService() = default;
  AcpiTableService(const AcpiTableService&) = delete;
  AcpiTableService& operator=(const AcpiTableService&) = delete;

  EFI_ACPI_TABLE_PROTOCOL* Protocol() { return &instance_.protocol; }
  static AcpiTableService* From(const EFI_ACPI_TABLE_PROTOCOL* protocol);

  // Another component's table (as the FPDT of the performance component): key returned, 0 on error.
  uint64_t InstallHost(const std::vector<uint8_t>& table, const std::string& agent);

  const std::vector<AcpiTable>& Tables() const { return tables_; }
  const AcpiTable* FindTable(const std::string& signature) const;
  const std::vector<AcpiTableCall>& Calls() const { return calls_; }
  const AcpiConfig& Config() const { return config_; }
  // The phase named in the calls made from now on.
  void SetPhaseLabel(std::string phase) { phase_ = std::move(phase); }

  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp() const { return rsdp_; }
  const EFI_ACPI_DESCRIPTION_HEADER* Xsdt() const { return xsdt_; }
  const EFI_ACPI_DESCRIPTION_HEADER* Rsdt() const { return rsdt_; }
  // The bytes the operating system would be handed: every root and listed table by signature
  // ("RSDP" is 20 bytes for a revision below 2, 36 otherwise).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> TableImages() const;

  // Knobs: consulted before every install / uninstall of a driver; a status other than
  // EFI_SUCCESS refuses the call with that status and changes nothing.
  void SetInstallFilter(std::function<EFI_STATUS(const EFI_ACPI_DESCRIPTION_HEADER&)> filter) {
    installFilter_ = std::move(filter);
  }
  void SetUninstallFilter(std::function<EFI_STATUS(uint64_t key)> filter) { uninstallFilter_ = std::move(filter); }

 private:
  struct Instance {
    EFI_ACPI_TABLE_PROTOCOL protocol;
    AcpiTableService* self;
  };
  static EFI_STATUS EFIAPI Install(EFI_ACPI_TABLE_PROTOCOL* This, VOID* buffer, UINTN size, UINTN* key);
  static EFI_STATUS EFIAPI Uninstall(EFI_ACPI_TABLE_PROTOCOL* This, UINTN key);

  EFI_STATUS Add(const void* buffer, size_t size, const std::string& agent, uint64_t* key);
  void RebuildRoots();

  Core& core_;
  AcpiConfig config_;
  Instance instance_;
  std::vector<AcpiTable> tables_;
  std::vector<AcpiTableCall> calls_;
  uint64_t nextKey_ = 1;
  std::string phase_;
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* rsdp_ = nullptr;
  EFI_ACPI_DESCRIPTION_HEADER* xsdt_ = nullptr;
  EFI_ACPI_DESCRIPTION_HEADER* rsdt_ = nullptr;
  std::function<EFI_STATUS(const EFI_ACPI_DESCRIPTION_HEADER&)> installFilter_;
  std::function<EFI_STATUS(uint64_t)> uninstallFilter_;
};

// The 8-bit sum of a byte range (zero for a table whose checksum is right).
uint8_t AcpiByteSum(const uint8_t* bytes, size_t size);
// The four signature characters of a table.
std::string AcpiSignatureText(const void* table);

}  // namespace emu
