// EFI_ADAPTER_INFORMATION_PROTOCOL: typed information blocks a driver publishes for a device.
#pragma once

#include "support/uefi/guid.h"

struct EFI_ADAPTER_INFORMATION_PROTOCOL;

// A pool copy of the block of InformationType (the caller frees it) and its size.
using EFI_ADAPTER_INFO_GET_INFO = EFI_STATUS(EFIAPI*)(EFI_ADAPTER_INFORMATION_PROTOCOL* This, EFI_GUID* InformationType,
                                                      VOID** InformationBlock, UINTN* InformationBlockSize);
// Replaces the block of InformationType.
using EFI_ADAPTER_INFO_SET_INFO = EFI_STATUS(EFIAPI*)(EFI_ADAPTER_INFORMATION_PROTOCOL* This, EFI_GUID* InformationType,
                                                      VOID* InformationBlock, UINTN InformationBlockSize);
// A pool array of the supported types (the caller frees it) and its element count.
using EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES = EFI_STATUS(EFIAPI*)(EFI_ADAPTER_INFORMATION_PROTOCOL* This,
                                                                 EFI_GUID** InfoTypesBuffer,
                                                                 UINTN* InfoTypesBufferCount);

struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_ADAPTER_INFO_GET_INFO GetInformation;                // reads one block
  EFI_ADAPTER_INFO_SET_INFO SetInformation;                // writes one block
  EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES GetSupportedTypes;  // lists the block types
};
static_assert(sizeof(EFI_ADAPTER_INFORMATION_PROTOCOL) == 24);
static_assert(offsetof(EFI_ADAPTER_INFORMATION_PROTOCOL, SetInformation) == 8 &&
              offsetof(EFI_ADAPTER_INFORMATION_PROTOCOL, GetSupportedTypes) == 16);

inline constexpr EFI_GUID EFI_ADAPTER_INFORMATION_PROTOCOL_GUID = Guid("e5dd1403-d622-c24e-8488-c71b17f5e802");
