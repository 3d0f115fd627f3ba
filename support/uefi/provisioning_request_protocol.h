// ProvisioningRequestProtocol: lets another firmware component ask for a provisioning boot.
// Its members take no interface pointer.
#pragma once

#include "support/uefi/guid.h"

// Request flags: the flags argument of RequestProvisioningBoot and byte 7 of the policy block.
using PROVISIONING_REQUEST_FLAGS = UINT8;
inline constexpr PROVISIONING_REQUEST_FLAGS REQUEST_CREATE_OPTION = 0x40;      // create the option (required)
inline constexpr PROVISIONING_REQUEST_FLAGS REQUEST_RESTRICT_PLATFORM = 0x80;  // also restrict the platform
// What GetSupportedRequestFlags reports (bit 8 is reported but has no effect on a request).
inline constexpr UINT32 PROVISIONING_SUPPORTED_REQUEST_FLAGS = 0x1C0;
// Token number of the platform configuration boolean that a restricting request sets TRUE.
inline constexpr UINTN PROVISIONING_RESTRICTION_PCD_TOKEN = 549;

using PROVISIONING_IS_OPTION_REQUESTED = BOOLEAN(EFIAPI*)(UINT8 Flags);
using PROVISIONING_REQUEST_BOOT = EFI_STATUS(EFIAPI*)(UINT32 Enable, UINTN Reserved, UINT8 Flags, UINT8 Value);
using PROVISIONING_GET_SUPPORTED_REQUEST_FLAGS = VOID(EFIAPI*)(UINT32* Flags);

struct PROVISIONING_REQUEST_PROTOCOL {
  UINT64 Revision;                                                    // 1
  PROVISIONING_IS_OPTION_REQUESTED IsOptionRequested;                 // TRUE when the flags ask for the option
  PROVISIONING_REQUEST_BOOT RequestProvisioningBoot;                  // the request
  PROVISIONING_GET_SUPPORTED_REQUEST_FLAGS GetSupportedRequestFlags;  // ORs the supported flags into a word
};
static_assert(sizeof(PROVISIONING_REQUEST_PROTOCOL) == 32);
static_assert(offsetof(PROVISIONING_REQUEST_PROTOCOL, IsOptionRequested) == 8 &&
              offsetof(PROVISIONING_REQUEST_PROTOCOL, RequestProvisioningBoot) == 16 &&
              offsetof(PROVISIONING_REQUEST_PROTOCOL, GetSupportedRequestFlags) == 24);

inline constexpr UINT64 PROVISIONING_REQUEST_PROTOCOL_REVISION = 1;

// Name of the provisioning application's file in the platform's firmware volumes.
inline constexpr EFI_GUID PROVISIONING_APPLICATION_FILE_GUID = Guid("658d56f0-4364-4721-b70e-732ddc8a2771");

inline constexpr EFI_GUID PROVISIONING_REQUEST_PROTOCOL_GUID = Guid("6801acdd-0eb2-48f7-bed9-8faba3066e9d");
