// Platform Health Assessment Table: the table's records (firmware version data and health data),
// the version element, and the GUIDs under which the board's firmware components deliver them.
#pragma once

#include "support/uefi/acpi.h"

inline constexpr UINT8 EFI_ACPI_PHAT_REVISION = 1;

// Every PHAT record starts with this header.
struct __attribute__((packed)) EFI_ACPI_PHAT_RECORD_HEADER {
  UINT16 RecordType;    // 0 version data, 1 health data
  UINT16 RecordLength;  // of the whole record, header included
  UINT8 Revision;
};
static_assert(sizeof(EFI_ACPI_PHAT_RECORD_HEADER) == 5);
static_assert(offsetof(EFI_ACPI_PHAT_RECORD_HEADER, RecordLength) == 2 &&
              offsetof(EFI_ACPI_PHAT_RECORD_HEADER, Revision) == 4);
inline constexpr UINT16 EFI_ACPI_PHAT_RECORD_TYPE_VERSION_DATA = 0;
inline constexpr UINT16 EFI_ACPI_PHAT_RECORD_TYPE_HEALTH_DATA = 1;
inline constexpr UINT8 EFI_ACPI_PHAT_RECORD_REVISION = 1;

// One firmware component: its GUID, version and producer, copied as its producer made it.
struct __attribute__((packed)) EFI_ACPI_PHAT_VERSION_ELEMENT {
  EFI_GUID ComponentId;
  UINT64 VersionValue;
  UINT32 ProducerId;
};
static_assert(sizeof(EFI_ACPI_PHAT_VERSION_ELEMENT) == 28);
static_assert(offsetof(EFI_ACPI_PHAT_VERSION_ELEMENT, VersionValue) == 16 &&
              offsetof(EFI_ACPI_PHAT_VERSION_ELEMENT, ProducerId) == 24);

struct __attribute__((packed)) EFI_ACPI_PHAT_VERSION_ELEMENT_RECORD {
  EFI_ACPI_PHAT_RECORD_HEADER Header;
  UINT8 Reserved[3];
  UINT32 RecordCount;  // version elements that follow
};
static_assert(sizeof(EFI_ACPI_PHAT_VERSION_ELEMENT_RECORD) == 12);
static_assert(offsetof(EFI_ACPI_PHAT_VERSION_ELEMENT_RECORD, RecordCount) == 8);

// Health record: the fixed part; the device path text follows, then the device-specific data at
// DeviceSpecificDataOffset.
struct __attribute__((packed)) EFI_ACPI_PHAT_HEALTH_RECORD {
  EFI_ACPI_PHAT_RECORD_HEADER Header;
  UINT16 Reserved;
  UINT8 AmHealthy;  // 0 errors found, 1 no errors, 2 unknown, 3 advisory
  EFI_GUID DeviceSignature;
  UINT32 DeviceSpecificDataOffset;
};
static_assert(sizeof(EFI_ACPI_PHAT_HEALTH_RECORD) == 28);
static_assert(offsetof(EFI_ACPI_PHAT_HEALTH_RECORD, Reserved) == 5 &&
              offsetof(EFI_ACPI_PHAT_HEALTH_RECORD, AmHealthy) == 7 &&
              offsetof(EFI_ACPI_PHAT_HEALTH_RECORD, DeviceSignature) == 8 &&
              offsetof(EFI_ACPI_PHAT_HEALTH_RECORD, DeviceSpecificDataOffset) == 24);
inline constexpr UINT8 EFI_ACPI_PHAT_ERRORS_FOUND = 0;

// The table's header values.
inline constexpr UINT32 EFI_ACPI_PHAT_OEM_REVISION = 5;
inline constexpr UINT32 EFI_ACPI_PHAT_CREATOR_ID = AcpiSignature('M', 'S', 'F', 'T');
inline constexpr UINT32 EFI_ACPI_PHAT_CREATOR_REVISION = 0x0100000D;

// Version elements left by the pre-memory phase in GUID-extension HOBs.
inline constexpr EFI_GUID PHAT_VERSION_HOB_GUID = {
    0x02700400, 0x7d50, 0x493b, {0x86, 0x37, 0xb6, 0x80, 0x1e, 0xee, 0xe3, 0x05}};
// The adapter information type of version elements.
inline constexpr EFI_GUID PHAT_VERSION_INFO_TYPE_GUID = {
    0x3fa018a3, 0xcdae, 0xa0f9, {0xa0, 0x1f, 0xe5, 0xaa, 0x33, 0x1b, 0xbf, 0xc3}};
// The adapter information types of health blocks, in the order their records are emitted.
inline constexpr EFI_GUID BOARD_HEALTH_INFO_TYPE_GUID = {
    0x93a41c2f, 0xa09f, 0xe7c2, {0xac, 0x1f, 0xf2, 0x48, 0x8f, 0x03, 0xee, 0xc3}};
inline constexpr EFI_GUID DEVICE_HEALTH_INFO_TYPE_A_GUID = {
    0xa30dff09, 0x56bf, 0x4622, {0xa9, 0xe7, 0x39, 0x9b, 0x0a, 0x79, 0xe7, 0xc7}};
inline constexpr EFI_GUID DEVICE_HEALTH_INFO_TYPE_B_GUID = {
    0x46b29808, 0x06f0, 0x4ca0, {0x9f, 0x92, 0x5c, 0x49, 0x67, 0x82, 0x92, 0x78}};
inline constexpr EFI_GUID DEVICE_HEALTH_INFO_TYPE_C_GUID = {
    0x24721fc5, 0x2760, 0x4391, {0xaa, 0x5a, 0x5c, 0x03, 0x24, 0xbe, 0x94, 0x19}};
// The event group another component signals to have the table rebuilt.
inline constexpr EFI_GUID PHAT_REFRESH_GROUP_GUID = {
    0x9d9f8319, 0x31b9, 0x1328, {0xdb, 0x8f, 0x69, 0x8d, 0xb2, 0x15, 0xc6, 0x7c}};

// The board health variable ("MotherBoardHealth") and the update-time variables' content.
inline constexpr EFI_GUID MOTHER_BOARD_HEALTH_VARIABLE_GUID = {
    0xea1fcaee, 0x3a77, 0x4bb8, {0x9b, 0x98, 0x51, 0x8e, 0x75, 0xd2, 0x9a, 0x99}};
struct __attribute__((packed)) MOTHER_BOARD_HEALTH_VARIABLE {
  UINT64 AverageBootTime;  // nanoseconds
  UINT16 BootCount;
  UINT8 Reserved[6];       // written back as read
};
static_assert(sizeof(MOTHER_BOARD_HEALTH_VARIABLE) == 16);
static_assert(offsetof(MOTHER_BOARD_HEALTH_VARIABLE, BootCount) == 8);

// Board record fields written at ExitBootServices, from the start of its device-specific data.
inline constexpr UINTN kBoardHealthAverageOffset = 1;
inline constexpr UINTN kBoardHealthBootTimeOffset = 9;
inline constexpr UINTN kBoardHealthBootCountOffset = 17;
inline constexpr UINTN kBoardHealthFieldsSize = 19;
// One firmware update entry of the board record: the last update time and the image type.
inline constexpr UINTN kFirmwareUpdateEntrySize = 32;
