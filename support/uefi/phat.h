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
inline constexpr EFI_GUID PHAT_VERSION_HOB_GUID = Guid("02700400-7d50-493b-8637-b6801eeee305");
// The adapter information type of version elements.
inline constexpr EFI_GUID PHAT_VERSION_INFO_TYPE_GUID = Guid("3fa018a3-cdae-a0f9-a01f-e5aa331bbfc3");
// The adapter information types of health blocks, in the order their records are emitted.
inline constexpr EFI_GUID BOARD_HEALTH_INFO_TYPE_GUID = Guid("93a41c2f-a09f-e7c2-ac1f-f2488f03eec3");
inline constexpr EFI_GUID DEVICE_HEALTH_INFO_TYPE_A_GUID = Guid("a30dff09-56bf-4622-a9e7-399b0a79e7c7");
inline constexpr EFI_GUID DEVICE_HEALTH_INFO_TYPE_B_GUID = Guid("46b29808-06f0-4ca0-9f92-5c4967829278");
inline constexpr EFI_GUID DEVICE_HEALTH_INFO_TYPE_C_GUID = Guid("24721fc5-2760-4391-aa5a-5c0324be9419");
// The event group another component signals to have the table rebuilt.
inline constexpr EFI_GUID PHAT_REFRESH_GROUP_GUID = Guid("9d9f8319-31b9-1328-db8f-698db215c67c");

// The board health variable ("MotherBoardHealth") and the update-time variables' content.
inline constexpr EFI_GUID MOTHER_BOARD_HEALTH_VARIABLE_GUID = Guid("ea1fcaee-3a77-4bb8-9b98-518e75d29a99");
struct __attribute__((packed)) MOTHER_BOARD_HEALTH_VARIABLE {
  UINT64 AverageBootTime;  // nanoseconds
  UINT16 BootCount;
  UINT8 Reserved[6];  // written back as read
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
