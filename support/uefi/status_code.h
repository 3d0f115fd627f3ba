// PI status codes and EFI_RSC_HANDLER_PROTOCOL, the router that hands reported codes to listeners.
#pragma once

#include "support/uefi/guid.h"

using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

// Code types (low byte of EFI_STATUS_CODE_TYPE).
inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
// Error severities (upper byte of an error code's type).
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;

// Class and subclass of the core's own progress codes.
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_EFI_BOOT_SERVICE = 0x03100000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_BS_PC_EXIT_BOOT_SERVICES = 0x00001019;
inline constexpr EFI_STATUS_CODE_VALUE kExitBootServicesProgressCode =
    EFI_SOFTWARE_EFI_BOOT_SERVICE | EFI_SW_BS_PC_EXIT_BOOT_SERVICES;  // 0x03101019

// Class and subclass of boot-services drivers, and the error code of an illegal software state.
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_BS_DRIVER = 0x03050000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_ILLEGAL_SOFTWARE_STATE = 0x00000007;

struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;  // size of this header
  UINT16 Size;        // bytes of data that follow the header
  EFI_GUID Type;      // identifies the data
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);
static_assert(offsetof(EFI_STATUS_CODE_DATA, Type) == 4);

using EFI_RSC_HANDLER_CALLBACK = EFI_STATUS(EFIAPI*)(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                                     UINT32 Instance, EFI_GUID* CallerId, EFI_STATUS_CODE_DATA* Data);
using EFI_RSC_HANDLER_REGISTER = EFI_STATUS(EFIAPI*)(EFI_RSC_HANDLER_CALLBACK Callback, EFI_TPL Tpl);
using EFI_RSC_HANDLER_UNREGISTER = EFI_STATUS(EFIAPI*)(EFI_RSC_HANDLER_CALLBACK Callback);

struct EFI_RSC_HANDLER_PROTOCOL {
  EFI_RSC_HANDLER_REGISTER Register;      // adds a listener called at (or below) a TPL
  EFI_RSC_HANDLER_UNREGISTER Unregister;  // removes it
};
static_assert(sizeof(EFI_RSC_HANDLER_PROTOCOL) == 16);

inline constexpr EFI_GUID EFI_RSC_HANDLER_PROTOCOL_GUID = Guid("86212936-0e76-41c8-a03a-2af2fc1c39e2");

// EFI_STATUS_CODE_RUNTIME_PROTOCOL: how a driver reports a status code.
using EFI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, const EFI_GUID* CallerId,
                                                   const EFI_STATUS_CODE_DATA* Data);
struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_STATUS_CODE_PROTOCOL) == 8);

inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = Guid("d2b2b828-0826-48a7-b3df-983c006024f0");
