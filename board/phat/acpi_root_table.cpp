// The ACPI root table and the tables it lists, found through the RSDP the core publishes.
#include "board/phat/phat.h"
#include "support/frame/configuration_table.h"
#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"

const EFI_ACPI_DESCRIPTION_HEADER* FindAcpiRootTable(BOOLEAN* isXsdt) {
  *isXsdt = kFalse;
  void* protocol = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &protocol)) ||
      protocol == nullptr) {
    gAcpiTableProtocol = nullptr;
    return nullptr;
  }
  gAcpiTableProtocol = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(protocol);
  return FindAcpiRootTableFromRsdp(isXsdt);
}

const EFI_ACPI_DESCRIPTION_HEADER* FindAcpiRootTableFromRsdp(BOOLEAN* isXsdt) {
  *isXsdt = kFalse;
  // The ACPI 2.0 pointer first, the 1.0 one only when there is none.
  void* entry = nullptr;
  if (EFI_ERROR(FindConfigurationTable(&EFI_ACPI_20_TABLE_GUID, &entry)) || entry == nullptr) {
    if (EFI_ERROR(FindConfigurationTable(&ACPI_TABLE_GUID, &entry)) || entry == nullptr) return nullptr;
  }
  const auto* rsdp = static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(entry);
  if (rsdp->Revision >= EFI_ACPI_RSDP_REVISION_2 && rsdp->XsdtAddress != 0) {
    *isXsdt = kTrue;
    return reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<UINTN>(rsdp->XsdtAddress));
  }
  if (rsdp->RsdtAddress != 0)
    return reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<UINTN>(rsdp->RsdtAddress));
  return nullptr;
}

const EFI_ACPI_DESCRIPTION_HEADER* FindAcpiTableBySignature(const EFI_ACPI_DESCRIPTION_HEADER* root, BOOLEAN isXsdt,
                                                            UINT32 signature) {
  if (root == nullptr || root->Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) return nullptr;
  // Whole entries only: a length that ends inside an entry does not make the partial entry count.
  const UINTN width = isXsdt ? ACPI_XSDT_ENTRY_SIZE : ACPI_RSDT_ENTRY_SIZE;
  const UINTN count = (root->Length - sizeof(EFI_ACPI_DESCRIPTION_HEADER)) / width;
  const auto* entries = reinterpret_cast<const UINT8*>(root) + sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  for (UINTN i = 0; i < count; ++i) {
    // XSDT entries start at offset 36: not 8-byte aligned.
    const UINT64 address = isXsdt ? ReadUnaligned64(entries + i * width) : ReadUnaligned32(entries + i * width);
    if (address == 0) continue;
    const auto* table = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<UINTN>(address));
    if (ReadUnaligned32(table) == signature) return table;
  }
  return nullptr;
}
