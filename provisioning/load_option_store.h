// The load-option store: reads, checks, writes and deletes UEFI load-option variables of the
// four kinds and keeps their order variables in step. The variables are the only state.
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/load_option.h"
#include "support/uefi/runtime_services.h"

enum LoadOptionKind : UINT32 {
  LoadOptionKindDriver = 0,
  LoadOptionKindSysPrep = 1,
  LoadOptionKindBoot = 2,
  LoadOptionKindPlatformRecovery = 3,
  LoadOptionKindCount = 4,
};

// Option numbers are 16-bit; this value in a record means none has been assigned yet.
inline constexpr UINTN kLoadOptionNumberUnassigned = 0x10000;
// Attributes of option and order variables: non-volatile, boot-service and runtime access.
inline constexpr EFI_VARIABLE_ATTRIBUTES kLoadOptionVariableAttributes = kNonVolatileGlobalVariableAttributes;
// "PlatformRecovery" + four digits + NUL, in bytes.
inline constexpr UINTN kOptionVariableNameSize = 42;

// One option in memory. Description, file path and optional data are owned pool copies.
struct LoadOptionRecord {
  UINTN Number;                        // option number, or kLoadOptionNumberUnassigned
  UINT32 Kind;                         // LoadOptionKind
  UINT32 Attributes;                   // LOAD_OPTION_* of the variable
  CHAR16* Description;                 // NUL-terminated text
  EFI_DEVICE_PATH_PROTOCOL* FilePath;  // well-formed device path
  UINT8* OptionalData;                 // null when there is none
  UINT32 OptionalDataSize;             // 0 when there is none
  EFI_GUID VendorGuid;                 // GUID of the variable the record was read from
};

EFI_STATUS FillLoadOptionRecord(LoadOptionRecord* record, UINTN number, UINT32 kind, UINT32 attributes,
                                const CHAR16* description, const EFI_DEVICE_PATH_PROTOCOL* filePath,
                                const UINT8* optionalData, UINT32 optionalDataSize);
EFI_STATUS StoreNewLoadOption(LoadOptionRecord* record);
EFI_STATUS PickFreeOptionNumber(UINT32 kind, UINT16* number);
EFI_STATUS PrependToOptionOrder(const CHAR16* orderName, UINT16 number);
EFI_STATUS WriteLoadOptionVariable(const LoadOptionRecord* record);
EFI_STATUS RemoveLoadOption(UINTN number, UINT32 kind);
// Either output may be null.
BOOLEAN SplitOptionVariableName(const CHAR16* name, UINT32* kind, UINT16* number);
BOOLEAN CheckLoadOptionData(const UINT8* data, UINTN size);
EFI_STATUS ReadLoadOptionVariable(const CHAR16* name, const EFI_GUID* vendorGuid, LoadOptionRecord* record);
// The SysPrep options in "SysPrepOrder" order (pool array, null when none); prunes order entries
// whose variable is missing or malformed.
LoadOptionRecord* CollectLoadOptions(UINTN* count);
EFI_STATUS ReleaseLoadOptionRecord(LoadOptionRecord* record);
EFI_STATUS ReleaseLoadOptionRecords(LoadOptionRecord* records, UINTN count);

// The name prefix of a kind's option variables, and its order variable (null for
// PlatformRecovery, which has none, and for an unknown kind).
const CHAR16* LoadOptionPrefix(UINT32 kind);
const CHAR16* LoadOptionOrderName(UINT32 kind);
// Prefix + four upper-case hexadecimal digits into a kOptionVariableNameSize buffer.
void LoadOptionVariableName(CHAR16* name, UINT32 kind, UINT16 number);
