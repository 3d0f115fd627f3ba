// SMBIOS: the PI EFI_SMBIOS_PROTOCOL, the SMBIOS 3 entry point, and the structure layouts the
// board driver writes or reads (types 0, 1, 4, 7 and the OEM firmware version record 221).
// Structures are packed as the SMBIOS standard packs them.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/guid.h"

using EFI_SMBIOS_HANDLE = UINT16;
using EFI_SMBIOS_TYPE = UINT8;
using EFI_SMBIOS_STRING = UINT8;  // 1-based number of a string in the string set, 0 = none

// Handle values with a meaning of their own.
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;  // "assign one" / "start of walk"
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_RESERVED_BEGIN = 0xFF00;
inline constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_INACTIVE = 126;
inline constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_END_OF_TABLE = 127;

// Structure types.
inline constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_BIOS_INFORMATION = 0;
inline constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
inline constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_PROCESSOR_INFORMATION = 4;
inline constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_CACHE_INFORMATION = 7;
inline constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_OEM_FIRMWARE_VERSION = 0xDD;

#pragma pack(push, 1)

// The header every SMBIOS structure opens with; the string set follows Length bytes later.
struct SMBIOS_STRUCTURE {
  UINT8 Type;                // structure type
  UINT8 Length;              // bytes of the formatted area, header included
  EFI_SMBIOS_HANDLE Handle;  // unique handle of the structure
};
static_assert(sizeof(SMBIOS_STRUCTURE) == 4);
static_assert(offsetof(SMBIOS_STRUCTURE, Length) == 1 && offsetof(SMBIOS_STRUCTURE, Handle) == 2);
using EFI_SMBIOS_TABLE_HEADER = SMBIOS_STRUCTURE;

// Type 0: BIOS information (SMBIOS 3.x layout).
struct SMBIOS_TABLE_TYPE0 {
  SMBIOS_STRUCTURE Hdr;
  EFI_SMBIOS_STRING Vendor;                      // vendor name
  EFI_SMBIOS_STRING BiosVersion;                 // version text
  UINT16 BiosSegment;                            // segment of the legacy BIOS start
  EFI_SMBIOS_STRING BiosReleaseDate;             // mm/dd/yyyy
  UINT8 BiosSize;                                // (n + 1) * 64 KiB
  UINT64 BiosCharacteristics;                    // characteristic bits
  UINT8 BiosCharacteristicsExtensionBytes[2];    // further characteristic bits
  UINT8 SystemBiosMajorRelease;                  // firmware major release
  UINT8 SystemBiosMinorRelease;                  // firmware minor release
  UINT8 EmbeddedControllerFirmwareMajorRelease;  // EC major release, 0xFF = none
  UINT8 EmbeddedControllerFirmwareMinorRelease;  // EC minor release, 0xFF = none
  UINT16 ExtendedBiosSize;                       // size when BiosSize is 0xFF
};
static_assert(sizeof(SMBIOS_TABLE_TYPE0) == 0x1A);
static_assert(offsetof(SMBIOS_TABLE_TYPE0, BiosSegment) == 0x06 &&
              offsetof(SMBIOS_TABLE_TYPE0, BiosCharacteristics) == 0x0A &&
              offsetof(SMBIOS_TABLE_TYPE0, SystemBiosMajorRelease) == 0x14 &&
              offsetof(SMBIOS_TABLE_TYPE0, EmbeddedControllerFirmwareMajorRelease) == 0x16 &&
              offsetof(SMBIOS_TABLE_TYPE0, EmbeddedControllerFirmwareMinorRelease) == 0x17 &&
              offsetof(SMBIOS_TABLE_TYPE0, ExtendedBiosSize) == 0x18);

// Type 1: system information.
struct SMBIOS_TABLE_TYPE1 {
  SMBIOS_STRUCTURE Hdr;
  EFI_SMBIOS_STRING Manufacturer;  // system manufacturer
  EFI_SMBIOS_STRING ProductName;   // product name
  EFI_SMBIOS_STRING Version;       // product version
  EFI_SMBIOS_STRING SerialNumber;  // serial number
  UINT8 Uuid[16];                  // system UUID in EFI_GUID byte order
  UINT8 WakeUpType;                // event that woke the system
  EFI_SMBIOS_STRING SKUNumber;     // SKU
  EFI_SMBIOS_STRING Family;        // family
};
static_assert(sizeof(SMBIOS_TABLE_TYPE1) == 0x1B);
static_assert(offsetof(SMBIOS_TABLE_TYPE1, Uuid) == 0x08 && offsetof(SMBIOS_TABLE_TYPE1, WakeUpType) == 0x18 &&
              offsetof(SMBIOS_TABLE_TYPE1, Family) == 0x1A);

// Type 4: processor information, the 48-byte SMBIOS 3.0 layout.
struct SMBIOS_TABLE_TYPE4 {
  SMBIOS_STRUCTURE Hdr;
  EFI_SMBIOS_STRING Socket;                 // socket designation
  UINT8 ProcessorType;                      // 3 = central processor
  UINT8 ProcessorFamily;                    // family, 0xFE = see ProcessorFamily2
  EFI_SMBIOS_STRING ProcessorManufacturer;  // manufacturer
  UINT64 ProcessorId;                       // CPUID leaf 1 EAX and EDX
  EFI_SMBIOS_STRING ProcessorVersion;       // version text
  UINT8 Voltage;                            // voltage encoding
  UINT16 ExternalClock;                     // MHz
  UINT16 MaxSpeed;                          // MHz
  UINT16 CurrentSpeed;                      // MHz
  UINT8 Status;                             // socket populated, CPU status
  UINT8 ProcessorUpgrade;                   // socket type
  EFI_SMBIOS_HANDLE L1CacheHandle;          // type 7 handle of the level 1 cache
  EFI_SMBIOS_HANDLE L2CacheHandle;          // type 7 handle of the level 2 cache
  EFI_SMBIOS_HANDLE L3CacheHandle;          // type 7 handle of the level 3 cache
  EFI_SMBIOS_STRING SerialNumber;           // serial number
  EFI_SMBIOS_STRING AssetTag;               // asset tag
  EFI_SMBIOS_STRING PartNumber;             // part number
  UINT8 CoreCount;                          // cores, 0xFF = see CoreCount2
  UINT8 EnabledCoreCount;                   // enabled cores
  UINT8 ThreadCount;                        // threads
  UINT16 ProcessorCharacteristics;          // characteristic bits
  UINT16 ProcessorFamily2;                  // full family value
  UINT16 CoreCount2;                        // full core count
  UINT16 EnabledCoreCount2;                 // full enabled-core count
  UINT16 ThreadCount2;                      // full thread count
};
static_assert(sizeof(SMBIOS_TABLE_TYPE4) == 0x30);
static_assert(
    offsetof(SMBIOS_TABLE_TYPE4, Socket) == 0x04 && offsetof(SMBIOS_TABLE_TYPE4, ProcessorType) == 0x05 &&
    offsetof(SMBIOS_TABLE_TYPE4, ProcessorFamily) == 0x06 &&
    offsetof(SMBIOS_TABLE_TYPE4, ProcessorManufacturer) == 0x07 && offsetof(SMBIOS_TABLE_TYPE4, ProcessorId) == 0x08 &&
    offsetof(SMBIOS_TABLE_TYPE4, ProcessorVersion) == 0x10 && offsetof(SMBIOS_TABLE_TYPE4, Voltage) == 0x11 &&
    offsetof(SMBIOS_TABLE_TYPE4, ExternalClock) == 0x12 && offsetof(SMBIOS_TABLE_TYPE4, MaxSpeed) == 0x14 &&
    offsetof(SMBIOS_TABLE_TYPE4, CurrentSpeed) == 0x16 && offsetof(SMBIOS_TABLE_TYPE4, Status) == 0x18 &&
    offsetof(SMBIOS_TABLE_TYPE4, ProcessorUpgrade) == 0x19 && offsetof(SMBIOS_TABLE_TYPE4, L1CacheHandle) == 0x1A &&
    offsetof(SMBIOS_TABLE_TYPE4, L2CacheHandle) == 0x1C && offsetof(SMBIOS_TABLE_TYPE4, L3CacheHandle) == 0x1E &&
    offsetof(SMBIOS_TABLE_TYPE4, SerialNumber) == 0x20 && offsetof(SMBIOS_TABLE_TYPE4, AssetTag) == 0x21 &&
    offsetof(SMBIOS_TABLE_TYPE4, PartNumber) == 0x22 && offsetof(SMBIOS_TABLE_TYPE4, CoreCount) == 0x23 &&
    offsetof(SMBIOS_TABLE_TYPE4, EnabledCoreCount) == 0x24 && offsetof(SMBIOS_TABLE_TYPE4, ThreadCount) == 0x25 &&
    offsetof(SMBIOS_TABLE_TYPE4, ProcessorCharacteristics) == 0x26 &&
    offsetof(SMBIOS_TABLE_TYPE4, ProcessorFamily2) == 0x28 && offsetof(SMBIOS_TABLE_TYPE4, CoreCount2) == 0x2A &&
    offsetof(SMBIOS_TABLE_TYPE4, EnabledCoreCount2) == 0x2C && offsetof(SMBIOS_TABLE_TYPE4, ThreadCount2) == 0x2E);

// Type 7: cache information. SMBIOS 3.1 added the two 32-bit size fields (27 bytes); before
// that the structure is 19 bytes long.
struct SMBIOS_TABLE_TYPE7 {
  SMBIOS_STRUCTURE Hdr;
  EFI_SMBIOS_STRING SocketDesignation;  // designation string
  UINT16 CacheConfiguration;            // bits 0-2 level - 1, bit 7 enabled, bits 8-9 mode
  UINT16 MaximumCacheSize;              // bit 15 granularity (0 = 1 KiB, 1 = 64 KiB), size
  UINT16 InstalledSize;                 // same encoding
  UINT16 SupportedSRAMType;             // SRAM type bits
  UINT16 CurrentSRAMType;               // SRAM type bits
  UINT8 CacheSpeed;                     // ns, 0 = unknown
  UINT8 ErrorCorrectionType;            // ECC kind
  UINT8 SystemCacheType;                // instruction, data, unified
  UINT8 Associativity;                  // ways encoding
  UINT32 MaximumCacheSize2;             // bit 31 granularity, size (SMBIOS 3.1)
  UINT32 InstalledSize2;                // same encoding (SMBIOS 3.1)
};
static_assert(sizeof(SMBIOS_TABLE_TYPE7) == 0x1B);
static_assert(
    offsetof(SMBIOS_TABLE_TYPE7, SocketDesignation) == 0x04 &&
    offsetof(SMBIOS_TABLE_TYPE7, CacheConfiguration) == 0x05 &&
    offsetof(SMBIOS_TABLE_TYPE7, MaximumCacheSize) == 0x07 && offsetof(SMBIOS_TABLE_TYPE7, InstalledSize) == 0x09 &&
    offsetof(SMBIOS_TABLE_TYPE7, SupportedSRAMType) == 0x0B && offsetof(SMBIOS_TABLE_TYPE7, CurrentSRAMType) == 0x0D &&
    offsetof(SMBIOS_TABLE_TYPE7, CacheSpeed) == 0x0F && offsetof(SMBIOS_TABLE_TYPE7, ErrorCorrectionType) == 0x10 &&
    offsetof(SMBIOS_TABLE_TYPE7, SystemCacheType) == 0x11 && offsetof(SMBIOS_TABLE_TYPE7, Associativity) == 0x12 &&
    offsetof(SMBIOS_TABLE_TYPE7, MaximumCacheSize2) == 0x13 && offsetof(SMBIOS_TABLE_TYPE7, InstalledSize2) == 0x17);
inline constexpr UINT8 kSmbiosType7LengthV30 = 0x13;  // up to and including Associativity
inline constexpr UINT8 kSmbiosType7LengthV31 = 0x1B;  // with the 32-bit size fields

// Type 221 (OEM): firmware version information of this board: a count and seven-byte elements.
struct SMBIOS_FIRMWARE_VERSION_ELEMENT {
  EFI_SMBIOS_STRING ComponentName;  // name of the component
  EFI_SMBIOS_STRING VersionString;  // status text, 0 = none
  UINT8 MajorVersion;               // 0xFF = not available
  UINT8 MinorVersion;               // 0xFF = not available
  UINT8 Revision;                   // 0xFF = not available
  UINT16 BuildNumber;               // 0xFFFF = not available
};
static_assert(sizeof(SMBIOS_FIRMWARE_VERSION_ELEMENT) == 7);
static_assert(offsetof(SMBIOS_FIRMWARE_VERSION_ELEMENT, VersionString) == 1 &&
              offsetof(SMBIOS_FIRMWARE_VERSION_ELEMENT, MajorVersion) == 2 &&
              offsetof(SMBIOS_FIRMWARE_VERSION_ELEMENT, MinorVersion) == 3 &&
              offsetof(SMBIOS_FIRMWARE_VERSION_ELEMENT, Revision) == 4 &&
              offsetof(SMBIOS_FIRMWARE_VERSION_ELEMENT, BuildNumber) == 5);

struct SMBIOS_FIRMWARE_VERSION_HEADER {
  SMBIOS_STRUCTURE Hdr;  // type 0xDD
  UINT8 Count;           // number of elements that follow
};
static_assert(sizeof(SMBIOS_FIRMWARE_VERSION_HEADER) == 5);
static_assert(offsetof(SMBIOS_FIRMWARE_VERSION_HEADER, Count) == 4);

// SMBIOS 3.0 entry point: anchor "_SM3_", a 64-bit table address, no intermediate anchor.
struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];              // "_SM3_"
  UINT8 EntryPointStructureChecksum;  // makes the bytes of the entry point sum to 0
  UINT8 EntryPointLength;             // 0x18
  UINT8 MajorVersion;                 // SMBIOS major version
  UINT8 MinorVersion;                 // SMBIOS minor version
  UINT8 DocRev;                       // document revision
  UINT8 EntryPointRevision;           // 1
  UINT8 Reserved;
  UINT32 TableMaximumSize;  // bytes of the structure table
  UINT64 TableAddress;      // physical address of the structure table
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointStructureChecksum) == 5 &&
              offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointLength) == 6 &&
              offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, MajorVersion) == 7 &&
              offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, MinorVersion) == 8 &&
              offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointRevision) == 0x0A &&
              offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 0x0C &&
              offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 0x10);

#pragma pack(pop)

// EFI_SMBIOS_PROTOCOL (PI): the table of SMBIOS records other drivers add to.
struct EFI_SMBIOS_PROTOCOL;

// Adds a record (formatted area and string set). *SmbiosHandle = 0xFFFE asks the protocol to
// assign a handle; the handle used is written back.
using EFI_SMBIOS_ADD = EFI_STATUS(EFIAPI*)(const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE* SmbiosHandle, EFI_SMBIOS_TABLE_HEADER* Record);
// Replaces string number *StringNumber of the record with that handle.
using EFI_SMBIOS_UPDATE_STRING = EFI_STATUS(EFIAPI*)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                                                     UINTN* StringNumber, CHAR8* String);
// Removes the record with that handle.
using EFI_SMBIOS_REMOVE = EFI_STATUS(EFIAPI*)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE SmbiosHandle);
// The record after *SmbiosHandle (0xFFFE = from the start), optionally only of type *Type;
// EFI_NOT_FOUND (and *SmbiosHandle = 0xFFFE) at the end.
using EFI_SMBIOS_GET_NEXT = EFI_STATUS(EFIAPI*)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                                                EFI_SMBIOS_TYPE* Type, EFI_SMBIOS_TABLE_HEADER** Record,
                                                EFI_HANDLE* ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;                     // adds a record
  EFI_SMBIOS_UPDATE_STRING UpdateString;  // replaces one string of a record
  EFI_SMBIOS_REMOVE Remove;               // removes a record
  EFI_SMBIOS_GET_NEXT GetNext;            // walks the records
  UINT8 MajorVersion;                     // SMBIOS major version the table follows
  UINT8 MinorVersion;                     // SMBIOS minor version
};
static_assert(sizeof(EFI_SMBIOS_PROTOCOL) == 40);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, UpdateString) == 8 && offsetof(EFI_SMBIOS_PROTOCOL, Remove) == 16 &&
              offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24 && offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32 &&
              offsetof(EFI_SMBIOS_PROTOCOL, MinorVersion) == 33);

inline constexpr EFI_GUID EFI_SMBIOS_PROTOCOL_GUID = Guid("03583ff6-cb36-4940-947e-b9b39f4afaf7");
// Configuration table holding the SMBIOS 3 entry point.
inline constexpr EFI_GUID SMBIOS3_TABLE_GUID = Guid("f2fd1544-9794-4a2c-992e-e5bbcf20e394");

// The SMBIOS 2.1 entry point's configuration-table GUID and the fields a reader needs: the
// structure table's 16-bit length at offset 22 and its 32-bit address at offset 24.
inline constexpr EFI_GUID SMBIOS_TABLE_GUID = Guid("eb9d2d31-2d88-11d3-9a16-0090273fc14d");
inline constexpr UINTN SMBIOS_ENTRY_POINT_TABLE_LENGTH_OFFSET = 0x16;
inline constexpr UINTN SMBIOS_ENTRY_POINT_TABLE_ADDRESS_OFFSET = 0x18;
