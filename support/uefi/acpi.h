// ACPI tables as the firmware sees them: the root system description pointer, the common
// description header of every table, the root tables' entry widths, and the Firmware Performance
// Data Table with its Firmware Basic Boot Performance Table.
#pragma once

#include "support/uefi/guid.h"

// Configuration-table GUIDs under which the core publishes the RSDP.
inline constexpr EFI_GUID EFI_ACPI_20_TABLE_GUID = Guid("8868e871-e4f1-11d3-bc22-0080c73c8881");
inline constexpr EFI_GUID ACPI_TABLE_GUID = Guid("eb9d2d30-2d88-11d3-9a16-0090273fc14d");

// Signatures as the 32-bit value of their four ASCII bytes read little-endian.
constexpr UINT32 AcpiSignature(char a, char b, char c, char d) {
  return static_cast<UINT32>(static_cast<UINT8>(a)) | static_cast<UINT32>(static_cast<UINT8>(b)) << 8 |
         static_cast<UINT32>(static_cast<UINT8>(c)) << 16 | static_cast<UINT32>(static_cast<UINT8>(d)) << 24;
}
inline constexpr UINT32 ACPI_PHAT_SIGNATURE = AcpiSignature('P', 'H', 'A', 'T');
inline constexpr UINT32 ACPI_FPDT_SIGNATURE = AcpiSignature('F', 'P', 'D', 'T');
inline constexpr UINT32 ACPI_XSDT_SIGNATURE = AcpiSignature('X', 'S', 'D', 'T');
inline constexpr UINT32 ACPI_RSDT_SIGNATURE = AcpiSignature('R', 'S', 'D', 'T');
inline constexpr UINT32 ACPI_FBPT_SIGNATURE = AcpiSignature('F', 'B', 'P', 'T');

// Root System Description Pointer ("RSD PTR "), revision 2 layout; revision 0/1 ends at Length.
struct __attribute__((packed)) EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT64 Signature;  // "RSD PTR "
  UINT8 Checksum;    // of the first 20 bytes
  UINT8 OemId[6];
  UINT8 Revision;          // 0 for ACPI 1.0, 2 for ACPI 2.0 and later
  UINT32 RsdtAddress;      // physical address of the RSDT
  UINT32 Length;           // of this structure (revision 2)
  UINT64 XsdtAddress;      // physical address of the XSDT (revision 2)
  UINT8 ExtendedChecksum;  // of the whole structure
  UINT8 Reserved[3];
};
static_assert(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Checksum) == 8 &&
              offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, OemId) == 9 &&
              offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision) == 15 &&
              offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress) == 16 &&
              offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Length) == 20 &&
              offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24 &&
              offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum) == 32);
inline constexpr UINT64 EFI_ACPI_RSDP_SIGNATURE = 0x2052545020445352ull;  // "RSD PTR "
inline constexpr UINTN EFI_ACPI_RSDP_V1_CHECKSUM_LENGTH = 20;
inline constexpr UINT8 EFI_ACPI_RSDP_REVISION_2 = 2;

// The header every system description table starts with.
struct __attribute__((packed)) EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;  // four ASCII bytes
  UINT32 Length;     // of the whole table, header included
  UINT8 Revision;
  UINT8 Checksum;  // makes the 8-bit sum of all Length bytes zero
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4 &&
              offsetof(EFI_ACPI_DESCRIPTION_HEADER, Revision) == 8 &&
              offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9 &&
              offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10 &&
              offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16 &&
              offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24 &&
              offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28 &&
              offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32);

// Root table entries follow the header: 64-bit in the XSDT, 32-bit in the RSDT.
inline constexpr UINTN ACPI_XSDT_ENTRY_SIZE = 8;
inline constexpr UINTN ACPI_RSDT_ENTRY_SIZE = 4;

// Firmware Performance Data Table: the header, then performance records.
struct __attribute__((packed)) EFI_ACPI_PERFORMANCE_RECORD_HEADER {
  UINT16 Type;
  UINT8 Length;
  UINT8 Revision;
};
static_assert(sizeof(EFI_ACPI_PERFORMANCE_RECORD_HEADER) == 4);

// FPDT record that points at the Firmware Basic Boot Performance Table.
struct __attribute__((packed)) EFI_ACPI_FPDT_BOOT_PERFORMANCE_TABLE_POINTER_RECORD {
  EFI_ACPI_PERFORMANCE_RECORD_HEADER Header;  // type 0, length 16, revision 1
  UINT32 Reserved;
  UINT64 BootPerformanceTablePointer;  // physical address of the FBPT
};
static_assert(sizeof(EFI_ACPI_FPDT_BOOT_PERFORMANCE_TABLE_POINTER_RECORD) == 16);
static_assert(offsetof(EFI_ACPI_FPDT_BOOT_PERFORMANCE_TABLE_POINTER_RECORD, BootPerformanceTablePointer) == 8);
inline constexpr UINT16 EFI_ACPI_FPDT_RECORD_TYPE_FIRMWARE_BASIC_BOOT_POINTER = 0x0000;
inline constexpr UINT16 EFI_ACPI_FPDT_RECORD_TYPE_S3_PERFORMANCE_POINTER = 0x0001;
// Where the FBPT address lies in an FPDT whose first record is the boot pointer record.
inline constexpr UINTN EFI_ACPI_FPDT_FIRST_FBPT_POINTER_OFFSET =
    sizeof(EFI_ACPI_DESCRIPTION_HEADER) +
    offsetof(EFI_ACPI_FPDT_BOOT_PERFORMANCE_TABLE_POINTER_RECORD, BootPerformanceTablePointer);
static_assert(EFI_ACPI_FPDT_FIRST_FBPT_POINTER_OFFSET == 44);

// Firmware Basic Boot Performance Table: "FBPT" and its length, then the basic boot record.
struct __attribute__((packed)) EFI_ACPI_FBPT_HEADER {
  UINT32 Signature;  // "FBPT"
  UINT32 Length;     // of the whole table
};
static_assert(sizeof(EFI_ACPI_FBPT_HEADER) == 8);

// Firmware Basic Boot Performance Data Record: times in nanoseconds since reset.
struct __attribute__((packed)) EFI_ACPI_FIRMWARE_BASIC_BOOT_RECORD {
  EFI_ACPI_PERFORMANCE_RECORD_HEADER Header;  // type 2, length 48, revision 2
  UINT32 Reserved;
  UINT64 ResetEnd;
  UINT64 OsLoaderLoadImageStart;
  UINT64 OsLoaderStartImageStart;
  UINT64 ExitBootServicesEntry;
  UINT64 ExitBootServicesExit;
};
static_assert(sizeof(EFI_ACPI_FIRMWARE_BASIC_BOOT_RECORD) == 48);
static_assert(offsetof(EFI_ACPI_FIRMWARE_BASIC_BOOT_RECORD, ResetEnd) == 8 &&
              offsetof(EFI_ACPI_FIRMWARE_BASIC_BOOT_RECORD, OsLoaderLoadImageStart) == 16 &&
              offsetof(EFI_ACPI_FIRMWARE_BASIC_BOOT_RECORD, OsLoaderStartImageStart) == 24 &&
              offsetof(EFI_ACPI_FIRMWARE_BASIC_BOOT_RECORD, ExitBootServicesEntry) == 32 &&
              offsetof(EFI_ACPI_FIRMWARE_BASIC_BOOT_RECORD, ExitBootServicesExit) == 40);
inline constexpr UINT16 EFI_ACPI_FPDT_RECORD_TYPE_FIRMWARE_BASIC_BOOT = 0x0002;

struct __attribute__((packed)) EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE {
  EFI_ACPI_FBPT_HEADER Header;
  EFI_ACPI_FIRMWARE_BASIC_BOOT_RECORD BasicBoot;
};
static_assert(sizeof(EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE) == 56);
// The OS loader's StartImage start time, the boot time the health statistic keeps.
inline constexpr UINTN EFI_ACPI_FBPT_START_IMAGE_OFFSET =
    offsetof(EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE, BasicBoot.OsLoaderStartImageStart);
static_assert(EFI_ACPI_FBPT_START_IMAGE_OFFSET == 32);
