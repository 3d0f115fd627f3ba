// Short names for the variable attribute bits, as the variable store tests combine them.
#pragma once

#include "support/uefi/runtime_services.h"

namespace emu::vartest {

inline constexpr EFI_VARIABLE_ATTRIBUTES NV = EFI_VARIABLE_NON_VOLATILE;
inline constexpr EFI_VARIABLE_ATTRIBUTES BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr EFI_VARIABLE_ATTRIBUTES RT = EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr EFI_VARIABLE_ATTRIBUTES HR = EFI_VARIABLE_HARDWARE_ERROR_RECORD;
inline constexpr EFI_VARIABLE_ATTRIBUTES AW = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
inline constexpr EFI_VARIABLE_ATTRIBUTES TA = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr EFI_VARIABLE_ATTRIBUTES AP = EFI_VARIABLE_APPEND_WRITE;

}  // namespace emu::vartest
