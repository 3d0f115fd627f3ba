// EFI_TCG_PROTOCOL (the TCG EFI protocol for TPM 1.2): SHA-1 measurement into the TPM
// and the TCG 1.2 event log.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/tcg_events.h"

// Declares the binary interface through which boot code measures data into a TPM 1.2. A caller
// finds the protocol by this GUID, asks StatusCheck whether a usable TPM is there, then calls
// HashLogExtendEvent to hash, extend and log in one step. LogEvent and HashAll do parts of that
// work separately. Events travel as TCG_PCR_EVENT, whose digest field holds SHA-1 only.
inline constexpr EFI_GUID EFI_TCG_PROTOCOL_GUID = Guid("f541796d-a62e-4954-a775-9584f61b9cdd");

#pragma pack(push, 1)

struct TCG_VERSION {
  UINT8 Major;
  UINT8 Minor;
  UINT8 RevMajor;
  UINT8 RevMinor;
};

struct TCG_EFI_BOOT_SERVICE_CAPABILITY {
  UINT8 Size;                       // bytes of this structure
  TCG_VERSION StructureVersion;     // 1.2.0.0
  TCG_VERSION ProtocolSpecVersion;  // 1.2.0.0
  UINT8 HashAlgorithmBitmap;        // bit 0: SHA-1
  BOOLEAN TPMPresentFlag;           // a TPM is present
  BOOLEAN TPMDeactivatedFlag;       // the TPM is deactivated
};
// With byte packing the bitmap follows Size and two 4-byte versions: 1 + 4 + 4 = 9; three more
// bytes give 12.
static_assert(sizeof(TCG_EFI_BOOT_SERVICE_CAPABILITY) == 12 &&
              offsetof(TCG_EFI_BOOT_SERVICE_CAPABILITY, HashAlgorithmBitmap) == 9);

#pragma pack(pop)

// Declared early because the function types below take a This pointer, while the struct itself is
// built from those types.
struct EFI_TCG_PROTOCOL;

using EFI_TCG_STATUS_CHECK = EFI_STATUS(EFIAPI*)(EFI_TCG_PROTOCOL* This,
                                                 TCG_EFI_BOOT_SERVICE_CAPABILITY* ProtocolCapability,
                                                 UINT32* TCGFeatureFlags, EFI_PHYSICAL_ADDRESS* EventLogLocation,
                                                 EFI_PHYSICAL_ADDRESS* EventLogLastEntry);
using EFI_TCG_HASH_ALL = EFI_STATUS(EFIAPI*)(EFI_TCG_PROTOCOL* This, UINT8* HashData, UINT64 HashDataLen,
                                             TCG_ALGORITHM_ID AlgorithmId, UINT64* HashedDataLen,
                                             UINT8** HashedDataResult);
using EFI_TCG_LOG_EVENT = EFI_STATUS(EFIAPI*)(EFI_TCG_PROTOCOL* This, TCG_PCR_EVENT* TCGLogData, UINT32* EventNumber,
                                              UINT32 Flags);
using EFI_TCG_PASS_THROUGH_TO_TPM = EFI_STATUS(EFIAPI*)(EFI_TCG_PROTOCOL* This, UINT32 TpmInputParameterBlockSize,
                                                        UINT8* TpmInputParameterBlock,
                                                        UINT32 TpmOutputParameterBlockSize,
                                                        UINT8* TpmOutputParameterBlock);
using EFI_TCG_HASH_LOG_EXTEND_EVENT = EFI_STATUS(EFIAPI*)(EFI_TCG_PROTOCOL* This, EFI_PHYSICAL_ADDRESS HashData,
                                                          UINT64 HashDataLen, TCG_ALGORITHM_ID AlgorithmId,
                                                          TCG_PCR_EVENT* TCGLogData, UINT32* EventNumber,
                                                          EFI_PHYSICAL_ADDRESS* EventLogLastEntry);

struct EFI_TCG_PROTOCOL {
  EFI_TCG_STATUS_CHECK StatusCheck;                  // capability, presence and log location
  EFI_TCG_HASH_ALL HashAll;                          // hashes a buffer
  EFI_TCG_LOG_EVENT LogEvent;                        // logs an event without extending
  EFI_TCG_PASS_THROUGH_TO_TPM PassThroughToTpm;      // raw TPM command
  // HashData is a physical address here, not a pointer as in HashAll.
  EFI_TCG_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;  // hashes data, extends the PCR, logs the event
};
// Member order is the calling contract: five 8-byte pointers make 40, and the fifth starts at 4 *
// 8 = 32.
static_assert(sizeof(EFI_TCG_PROTOCOL) == 40 && offsetof(EFI_TCG_PROTOCOL, HashLogExtendEvent) == 32);
