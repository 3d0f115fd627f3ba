// Event types and log records of the TCG PC Client Platform Firmware Profile: the SHA-1 event of
// the TCG 1.2 log (TCG_PCR_EVENT), the crypto-agile event (TCG_PCR_EVENT2) and the Spec ID event
// that opens a crypto-agile log.
#pragma once

#include "support/uefi/base.h"

// Event types (TCG_EVENTTYPE).
inline constexpr UINT32 EV_POST_CODE = 0x00000001;
inline constexpr UINT32 EV_NO_ACTION = 0x00000003;
inline constexpr UINT32 EV_SEPARATOR = 0x00000004;
inline constexpr UINT32 EV_S_CRTM_CONTENTS = 0x00000007;
inline constexpr UINT32 EV_S_CRTM_VERSION = 0x00000008;
inline constexpr UINT32 EV_EFI_EVENT_BASE = 0x80000000;
inline constexpr UINT32 EV_EFI_VARIABLE_DRIVER_CONFIG = 0x80000001;
inline constexpr UINT32 EV_EFI_VARIABLE_BOOT = 0x80000002;
inline constexpr UINT32 EV_EFI_BOOT_SERVICES_APPLICATION = 0x80000003;
inline constexpr UINT32 EV_EFI_BOOT_SERVICES_DRIVER = 0x80000004;
inline constexpr UINT32 EV_EFI_RUNTIME_SERVICES_DRIVER = 0x80000005;
inline constexpr UINT32 EV_EFI_GPT_EVENT = 0x80000006;
inline constexpr UINT32 EV_EFI_ACTION = 0x80000007;
inline constexpr UINT32 EV_EFI_PLATFORM_FIRMWARE_BLOB = 0x80000008;
inline constexpr UINT32 EV_EFI_HANDOFF_TABLES = 0x80000009;

// TPM 2.0 algorithm identifiers (TPM_ALG_ID) and digest sizes.
inline constexpr UINT16 TPM_ALG_SHA1 = 0x0004;
inline constexpr UINT16 TPM_ALG_SHA256 = 0x000B;
inline constexpr UINT32 SHA1_DIGEST_SIZE = 20;
inline constexpr UINT32 SHA256_DIGEST_SIZE = 32;

// TCG 1.2 algorithm identifier of EFI_TCG_PROTOCOL (TCG_ALGORITHM_ID).
using TCG_ALGORITHM_ID = UINT32;
inline constexpr TCG_ALGORITHM_ID TPM_ALG_SHA = 0x00000004;

#pragma pack(push, 1)

struct TCG_DIGEST {
  UINT8 digest[SHA1_DIGEST_SIZE];
};

// One event of a TCG 1.2 (SHA-1) log; also the form of the first event of a crypto-agile log.
struct TCG_PCR_EVENT {
  UINT32 PCRIndex;    // PCR extended
  UINT32 EventType;   // TCG_EVENTTYPE
  TCG_DIGEST Digest;  // SHA-1 of the measured data
  UINT32 EventSize;   // bytes of Event
  UINT8 Event[1];     // event data
};
inline constexpr UINTN TCG_PCR_EVENT_HEADER_SIZE = 32;  // up to Event
static_assert(offsetof(TCG_PCR_EVENT, PCRIndex) == 0 && offsetof(TCG_PCR_EVENT, EventType) == 4 &&
              offsetof(TCG_PCR_EVENT, Digest) == 8 && offsetof(TCG_PCR_EVENT, EventSize) == 28 &&
              offsetof(TCG_PCR_EVENT, Event) == TCG_PCR_EVENT_HEADER_SIZE);

// Algorithm and digest size of one bank, as the Spec ID event lists them.
struct TCG_EfiSpecIdEventAlgorithmSize {
  UINT16 algorithmId;  // TPM_ALG_ID
  UINT16 digestSize;   // bytes
};
static_assert(sizeof(TCG_EfiSpecIdEventAlgorithmSize) == 4);

// Event data of the Spec ID event (EV_NO_ACTION, PCR 0, SHA-1 form) for two banks and no vendor
// information: the fixed part of TCG_EfiSpecIDEventStruct.
struct TCG_EfiSpecIDEventStruct {
  UINT8 signature[16];        // "Spec ID Event03", NUL-terminated
  UINT32 platformClass;       // 0: client
  UINT8 specVersionMinor;     // 0
  UINT8 specVersionMajor;     // 2
  UINT8 specErrata;           // errata revision of the profile
  UINT8 uintnSize;            // 1: UINT32, 2: UINT64
  UINT32 numberOfAlgorithms;  // entries of digestSizes
  TCG_EfiSpecIdEventAlgorithmSize digestSizes[2];
  UINT8 vendorInfoSize;  // bytes of vendor information that follow (none here)
};
static_assert(offsetof(TCG_EfiSpecIDEventStruct, platformClass) == 16 &&
              offsetof(TCG_EfiSpecIDEventStruct, uintnSize) == 23 &&
              offsetof(TCG_EfiSpecIDEventStruct, numberOfAlgorithms) == 24 &&
              offsetof(TCG_EfiSpecIDEventStruct, digestSizes) == 28 &&
              offsetof(TCG_EfiSpecIDEventStruct, vendorInfoSize) == 36 && sizeof(TCG_EfiSpecIDEventStruct) == 37);

#pragma pack(pop)

// Event data of EV_EFI_BOOT_SERVICES_APPLICATION / _DRIVER and EV_EFI_RUNTIME_SERVICES_DRIVER:
// where the image is, its size and link-time address, then its device path.
struct UEFI_IMAGE_LOAD_EVENT {
  UINT64 ImageLocationInMemory;  // EFI_PHYSICAL_ADDRESS
  UINT64 ImageLengthInMemory;    // UINTN
  UINT64 ImageLinkTimeAddress;   // UINTN
  UINT64 LengthOfDevicePath;     // UINTN
  // EFI_DEVICE_PATH_PROTOCOL DevicePath[]
};
static_assert(sizeof(UEFI_IMAGE_LOAD_EVENT) == 32 && offsetof(UEFI_IMAGE_LOAD_EVENT, LengthOfDevicePath) == 24);

// TCG_PCR_EVENT2 (crypto-agile) has variable-size parts and is written field by field:
// u32 PCRIndex, u32 EventType, u32 digest count, per digest {u16 algorithm, digest bytes},
// u32 EventSize, event data.
