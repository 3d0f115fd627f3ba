// EFI_TCG2_PROTOCOL (the TCG EFI protocol for TPM 2.0): measurement into the TPM's PCR
// banks and the firmware's TPM event log.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/tcg_events.h"

inline constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = Guid("607f766c-7455-42be-930b-e4d76db2720f");

// HashLogExtendEvent flags.
using EFI_TCG2_EXTEND_FLAGS = FlagWord<struct EfiTcg2ExtendFlagsFamily, UINT64>;
inline constexpr EFI_TCG2_EXTEND_FLAGS EFI_TCG2_EXTEND_ONLY{0x0000000000000001};  // extend, do not log
inline constexpr EFI_TCG2_EXTEND_FLAGS PE_COFF_IMAGE{0x0000000000000010};         // the data is a PE/COFF image

// Event log formats (EFI_TCG2_EVENT_LOG_FORMAT bitmap).
using EFI_TCG2_EVENT_LOG_FORMAT = FlagWord<struct EfiTcg2EventLogFormatFamily, UINT32>;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2{0x00000001};
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2{0x00000002};

// PCR bank bitmap (EFI_TCG2_EVENT_ALGORITHM_BITMAP).
using EFI_TCG2_EVENT_ALGORITHM_BITMAP = FlagWord<struct EfiTcg2AlgorithmBitmapFamily, UINT32>;
inline constexpr EFI_TCG2_EVENT_ALGORITHM_BITMAP EFI_TCG2_BOOT_HASH_ALG_SHA1{0x00000001};
inline constexpr EFI_TCG2_EVENT_ALGORITHM_BITMAP EFI_TCG2_BOOT_HASH_ALG_SHA256{0x00000002};
inline constexpr EFI_TCG2_EVENT_ALGORITHM_BITMAP EFI_TCG2_BOOT_HASH_ALG_SHA384{0x00000004};
inline constexpr EFI_TCG2_EVENT_ALGORITHM_BITMAP EFI_TCG2_BOOT_HASH_ALG_SHA512{0x00000008};
static_assert(sizeof(EFI_TCG2_EVENT_ALGORITHM_BITMAP) == 4 && sizeof(EFI_TCG2_EXTEND_FLAGS) == 8);

inline constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;

#pragma pack(push, 1)

struct EFI_TCG2_VERSION {
  UINT8 Major;
  UINT8 Minor;
};

// Packed, so its bitmaps lie unaligned: they are held as the raw words (an EFI_TCG2_EVENT_ALGORITHM_BITMAP
// or EFI_TCG2_EVENT_LOG_FORMAT value each), read and written by value.
struct EFI_TCG2_BOOT_SERVICE_CAPABILITY {
  UINT8 Size;                         // bytes of this structure
  EFI_TCG2_VERSION StructureVersion;  // 1.1
  EFI_TCG2_VERSION ProtocolVersion;   // 1.1
  UINT32 HashAlgorithmBitmap;         // banks the TPM supports (algorithm bitmap)
  UINT32 SupportedEventLogs;          // log formats the firmware keeps
  BOOLEAN TPMPresentFlag;             // a TPM is present
  UINT16 MaxCommandSize;
  UINT16 MaxResponseSize;
  UINT32 ManufacturerID;
  UINT32 NumberOfPCRBanks;
  UINT32 ActivePcrBanks;  // banks in use (algorithm bitmap)
};
static_assert(sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY) == 30 &&
              offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, HashAlgorithmBitmap) == 5 &&
              offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, TPMPresentFlag) == 13 &&
              offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ActivePcrBanks) == 26);

struct EFI_TCG2_EVENT_HEADER {
  UINT32 HeaderSize;     // bytes of this header: 14
  UINT16 HeaderVersion;  // EFI_TCG2_EVENT_HEADER_VERSION
  UINT32 PCRIndex;       // PCR to extend, 0-23
  UINT32 EventType;      // TCG_EVENTTYPE
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14 && offsetof(EFI_TCG2_EVENT_HEADER, PCRIndex) == 6 &&
              offsetof(EFI_TCG2_EVENT_HEADER, EventType) == 10);

struct EFI_TCG2_EVENT {
  UINT32 Size;  // bytes of the whole structure, event data included
  EFI_TCG2_EVENT_HEADER Header;
  UINT8 Event[1];  // event data: Size - 4 - HeaderSize bytes
};
inline constexpr UINTN EFI_TCG2_EVENT_DATA_OFFSET = 18;
static_assert(offsetof(EFI_TCG2_EVENT, Header) == 4 && offsetof(EFI_TCG2_EVENT, Event) == EFI_TCG2_EVENT_DATA_OFFSET);

#pragma pack(pop)

struct EFI_TCG2_PROTOCOL;

using EFI_TCG2_GET_CAPABILITY = EFI_STATUS(EFIAPI*)(EFI_TCG2_PROTOCOL* This,
                                                    EFI_TCG2_BOOT_SERVICE_CAPABILITY* ProtocolCapability);
using EFI_TCG2_GET_EVENT_LOG = EFI_STATUS(EFIAPI*)(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                                   EFI_PHYSICAL_ADDRESS* EventLogLocation,
                                                   EFI_PHYSICAL_ADDRESS* EventLogLastEntry, BOOLEAN* EventLogTruncated);
using EFI_TCG2_HASH_LOG_EXTEND_EVENT = EFI_STATUS(EFIAPI*)(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EXTEND_FLAGS Flags,
                                                           EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                                           EFI_TCG2_EVENT* EfiTcgEvent);
using EFI_TCG2_SUBMIT_COMMAND = EFI_STATUS(EFIAPI*)(EFI_TCG2_PROTOCOL* This, UINT32 InputParameterBlockSize,
                                                    UINT8* InputParameterBlock, UINT32 OutputParameterBlockSize,
                                                    UINT8* OutputParameterBlock);
using EFI_TCG2_GET_ACTIVE_PCR_BANKS = EFI_STATUS(EFIAPI*)(EFI_TCG2_PROTOCOL* This,
                                                          EFI_TCG2_EVENT_ALGORITHM_BITMAP* ActivePcrBanks);
using EFI_TCG2_SET_ACTIVE_PCR_BANKS = EFI_STATUS(EFIAPI*)(EFI_TCG2_PROTOCOL* This,
                                                          EFI_TCG2_EVENT_ALGORITHM_BITMAP ActivePcrBanks);
using EFI_TCG2_GET_RESULT_OF_SET_ACTIVE_PCR_BANKS = EFI_STATUS(EFIAPI*)(EFI_TCG2_PROTOCOL* This,
                                                                        UINT32* OperationPresent, UINT32* Response);

struct EFI_TCG2_PROTOCOL {
  EFI_TCG2_GET_CAPABILITY GetCapability;              // capability and presence of the TPM
  EFI_TCG2_GET_EVENT_LOG GetEventLog;                 // address of the event log in a format
  EFI_TCG2_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;  // hashes data, extends a PCR, logs the event
  EFI_TCG2_SUBMIT_COMMAND SubmitCommand;              // raw TPM command
  EFI_TCG2_GET_ACTIVE_PCR_BANKS GetActivePcrBanks;    // banks in use
  EFI_TCG2_SET_ACTIVE_PCR_BANKS SetActivePcrBanks;    // banks for the next boot
  EFI_TCG2_GET_RESULT_OF_SET_ACTIVE_PCR_BANKS GetResultOfSetActivePcrBanks;
};
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 56 && offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 16);
