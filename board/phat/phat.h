// The platform health assessment table of the board: the routines that build, publish, update and
// mirror it, shared by the files of this folder.
//
// Two-pass collectors: with a null cursor a collector only adds up the bytes it would write;
// with a cursor it also writes them there.
#pragma once

#include "support/uefi/acpi.h"
#include "support/uefi/acpi_table.h"
#include "support/uefi/phat.h"

// Publication state, alive until ExitBootServices.
extern EFI_ACPI_TABLE_PROTOCOL* gAcpiTableProtocol;
extern BOOLEAN gPhatInstalled;
extern UINTN gPhatTableKey;

// Builds the records, publishes the table and mirrors unhealthy devices into error records.
void BuildAndPublishPhat();
// Wraps the records into a table and installs it in place of the one installed before.
EFI_STATUS PublishPhat(const VOID* records, UINT32 recordsSize);
VOID EFIAPI OnPhatRefresh(EFI_EVENT event, VOID* context);

// The root table (XSDT or RSDT) of the installed ACPI tables, or null; *isXsdt tells which.
const EFI_ACPI_DESCRIPTION_HEADER* FindAcpiRootTable(BOOLEAN* isXsdt);
// The same from the RSDP alone, without the protocol look-up (a boot service that the status-code
// listener may not call at TPL_HIGH_LEVEL).
const EFI_ACPI_DESCRIPTION_HEADER* FindAcpiRootTableFromRsdp(BOOLEAN* isXsdt);
// The first table listed in the root table whose signature is `signature`, or null.
const EFI_ACPI_DESCRIPTION_HEADER* FindAcpiTableBySignature(const EFI_ACPI_DESCRIPTION_HEADER* root, BOOLEAN isXsdt,
                                                            UINT32 signature);

// In the copying pass `room` bounds what a collector writes at the cursor: a source that has
// grown since the sizing pass is cut at a whole element (or record set), never written past it.

// Version elements from the version HOBs; the cursor is not moved.
void CollectHobVersionElements(UINT8* cursor, UINT32 room, UINT16* count);
// Version elements from the adapter information instances; the cursor advances.
EFI_STATUS CollectAdapterVersionElements(UINT8** cursor, UINT32 room, UINT16* count);

// The health records of the four information types; the cursor advances.
void CollectHealthRecords(UINT8** cursor, UINT32 room, UINT32* count);
// One record per adapter supporting `type`, in a pool buffer the caller frees.
EFI_STATUS CollectAdapterHealthRecords(const EFI_GUID* type, UINT8** buffer, UINT64* size);
// The firmware update entries (32 bytes each), in a pool buffer the caller frees.
EFI_STATUS CollectFirmwareUpdateTimes(UINT8** entries, UINT64* size);
// At ExitBootServices: the boot-time statistic into "MotherBoardHealth" and the board record.
void UpdateBootTimeHealth(EFI_ACPI_DESCRIPTION_HEADER* phat, UINT64 fbptAddress);

// Hardware error records of unhealthy health records.
EFI_STATUS WriteHealthErrorRecords(const EFI_ACPI_DESCRIPTION_HEADER* phat);
EFI_STATUS PurgeHealthErrorRecords();
EFI_STATUS FindFreeErrorRecordIndex(UINT16* index);
inline constexpr UINTN kCperPrefixSize = 200;  // record header and one section descriptor
EFI_STATUS BuildCperHeader(UINT8* buffer);

// The board record's error-record buffer, reserved in the first pass and used at a later one.
extern UINT8* gReservedBoardErrorRecord;
extern UINTN gReservedBoardErrorRecordSize;
extern BOOLEAN gErrorRecordFirstPass;
// Set while the ExitBootServices pass runs (at TPL_HIGH_LEVEL: no pool service may be called).
extern BOOLEAN gErrorRecordAtExitBootServices;

// The four health information types, in emission order.
inline constexpr UINTN kHealthInfoTypeCount = 4;
extern const EFI_GUID* const gHealthInfoTypeList[kHealthInfoTypeCount];

// Name of the hardware error record variable with this index ("HwErrRec" and four hex digits).
inline constexpr UINTN kErrorRecordNameSize = 32;  // bytes
void ErrorRecordName(CHAR16* name, UINT16 index);
// The table checksum: the byte that makes the 8-bit sum of all Length bytes zero.
void SetAcpiChecksum(EFI_ACPI_DESCRIPTION_HEADER* table);
