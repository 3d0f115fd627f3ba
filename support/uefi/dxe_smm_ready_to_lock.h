// EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL: installed (with a null interface) when the platform is about
// to lock SMRAM and leave the phase in which only platform code may run.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID = Guid("60ff8964-e906-41d0-afed-f241e974e08e");
