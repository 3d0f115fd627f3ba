// Capsule result variables: "CapsuleLast" names the newest "Capsule####"; each result carries the
// processing time and status of one capsule and, for firmware-management capsules, the image type.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/time.h"

inline constexpr EFI_GUID EFI_CAPSULE_REPORT_GUID = Guid("39b68c46-f7fb-441b-b6ec-16b0f69821f3");

struct EFI_CAPSULE_RESULT_VARIABLE_HEADER {
  UINT32 VariableTotalSize;  // header and capsule-specific part
  UINT32 Reserved;
  EFI_GUID CapsuleGuid;       // the capsule's type
  EFI_TIME CapsuleProcessed;  // when it was processed
  EFI_STATUS CapsuleStatus;   // the outcome
};
static_assert(sizeof(EFI_CAPSULE_RESULT_VARIABLE_HEADER) == 48);
static_assert(offsetof(EFI_CAPSULE_RESULT_VARIABLE_HEADER, CapsuleGuid) == 8 &&
              offsetof(EFI_CAPSULE_RESULT_VARIABLE_HEADER, CapsuleProcessed) == 24 &&
              offsetof(EFI_CAPSULE_RESULT_VARIABLE_HEADER, CapsuleStatus) == 40);

// Behind the header for a firmware-management capsule (followed by the capsule file path and the
// capsule target's device path, both variable length).
struct __attribute__((packed)) EFI_CAPSULE_RESULT_VARIABLE_FMP {
  UINT16 Version;
  UINT8 PayloadIndex;
  UINT8 UpdateImageIndex;
  EFI_GUID UpdateImageTypeId;  // the image type the payload updated
};
static_assert(sizeof(EFI_CAPSULE_RESULT_VARIABLE_FMP) == 20);
static_assert(offsetof(EFI_CAPSULE_RESULT_VARIABLE_FMP, UpdateImageTypeId) == 4);
inline constexpr UINTN kCapsuleResultUpdateImageTypeIdOffset =
    sizeof(EFI_CAPSULE_RESULT_VARIABLE_HEADER) + offsetof(EFI_CAPSULE_RESULT_VARIABLE_FMP, UpdateImageTypeId);
static_assert(kCapsuleResultUpdateImageTypeIdOffset == 52);
