// Common Platform Error Record: the record header and the section descriptor that the UEFI
// hardware error record variables ("HwErrRec####") carry.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID EFI_HARDWARE_ERROR_VARIABLE_GUID = Guid("414e6bdd-e47b-47cc-b244-bb61020cf516");
// Notification type of boot errors.
inline constexpr EFI_GUID EFI_EVENT_NOTIFICATION_TYPE_BOOT_GUID = Guid("3d61a466-ab40-409a-a698-f362d464b38f");

// Timestamp: seconds, minutes, hours, flags, day, month, year and century (plain binary).
struct EFI_ERROR_TIME_STAMP {
  UINT8 Seconds;
  UINT8 Minutes;
  UINT8 Hours;
  UINT8 Flag;  // bit 0: precise
  UINT8 Day;
  UINT8 Month;
  UINT8 Year;     // within the century
  UINT8 Century;  // the year's century plus one
};
static_assert(sizeof(EFI_ERROR_TIME_STAMP) == 8);

struct __attribute__((packed)) EFI_COMMON_ERROR_RECORD_HEADER {
  UINT32 SignatureStart;  // "CPER"
  UINT16 Revision;
  UINT32 SignatureEnd;  // 0xFFFFFFFF
  UINT16 SectionCount;
  UINT32 ErrorSeverity;
  UINT32 ValidationBits;  // bit 0 platform ID, bit 1 timestamp, bit 2 partition ID
  UINT32 RecordLength;    // header, descriptors and sections
  EFI_ERROR_TIME_STAMP TimeStamp;
  EFI_GUID PlatformID;
  EFI_GUID PartitionID;
  EFI_GUID CreatorID;
  EFI_GUID NotificationType;
  UINT64 RecordID;
  UINT32 Flags;
  UINT64 PersistenceInfo;
  UINT8 Resv1[12];
};
static_assert(sizeof(EFI_COMMON_ERROR_RECORD_HEADER) == 128);
static_assert(offsetof(EFI_COMMON_ERROR_RECORD_HEADER, Revision) == 4 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, SignatureEnd) == 6 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, SectionCount) == 10 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, ErrorSeverity) == 12 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, ValidationBits) == 16 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, RecordLength) == 20 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, TimeStamp) == 24 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, PlatformID) == 32 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, PartitionID) == 48 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, CreatorID) == 64 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, NotificationType) == 80 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, RecordID) == 96 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, Flags) == 104 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, PersistenceInfo) == 108 &&
              offsetof(EFI_COMMON_ERROR_RECORD_HEADER, Resv1) == 116);

inline constexpr UINT32 EFI_ERROR_RECORD_SIGNATURE_START = 0x52455043;  // "CPER"
inline constexpr UINT32 EFI_ERROR_RECORD_SIGNATURE_END = 0xFFFFFFFF;
inline constexpr UINT16 EFI_ERROR_RECORD_REVISION = 0x0101;
inline constexpr UINT32 EFI_GENERIC_ERROR_INFO = 3;  // informational severity
inline constexpr UINT32 EFI_ERROR_RECORD_HEADER_PLATFORM_ID_VALID = 1u << 0;

struct __attribute__((packed)) EFI_ERROR_SECTION_DESCRIPTOR {
  UINT32 SectionOffset;  // from the start of the record
  UINT32 SectionLength;
  UINT16 Revision;
  UINT8 SecValidMask;
  UINT8 Resv1;
  UINT32 SectionFlags;  // bit 0: primary
  EFI_GUID SectionType;
  EFI_GUID FruId;
  UINT32 Severity;
  CHAR8 FruString[20];
};
static_assert(sizeof(EFI_ERROR_SECTION_DESCRIPTOR) == 72);
static_assert(offsetof(EFI_ERROR_SECTION_DESCRIPTOR, SectionLength) == 4 &&
              offsetof(EFI_ERROR_SECTION_DESCRIPTOR, Revision) == 8 &&
              offsetof(EFI_ERROR_SECTION_DESCRIPTOR, SecValidMask) == 10 &&
              offsetof(EFI_ERROR_SECTION_DESCRIPTOR, SectionFlags) == 12 &&
              offsetof(EFI_ERROR_SECTION_DESCRIPTOR, SectionType) == 16 &&
              offsetof(EFI_ERROR_SECTION_DESCRIPTOR, FruId) == 32 &&
              offsetof(EFI_ERROR_SECTION_DESCRIPTOR, Severity) == 48 &&
              offsetof(EFI_ERROR_SECTION_DESCRIPTOR, FruString) == 52);
inline constexpr UINT16 EFI_ERROR_SECTION_REVISION = 0x0100;
inline constexpr UINT32 EFI_ERROR_SECTION_FLAGS_PRIMARY = 1u << 0;
