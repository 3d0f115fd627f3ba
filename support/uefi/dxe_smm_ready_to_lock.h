// EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL: installed (with a null interface) when the platform is about
// to lock SMRAM and leave the phase in which only platform code may run.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID = {
    0x60ff8964, 0xe906, 0x41d0, {0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e}};
