// Short names for the variable attribute bits, as the variable store tests combine them.
#pragma once

#include "support/uefi/runtime_services.h"

namespace emu::vartest {

inline constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
inline constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 HR = EFI_VARIABLE_HARDWARE_ERROR_RECORD;
inline constexpr UINT32 AW = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 TA = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 AP = EFI_VARIABLE_APPEND_WRITE;

}  // namespace emu::vartest
