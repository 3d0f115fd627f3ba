// EFI_PCI_ENUMERATION_COMPLETE_PROTOCOL: installed (with no interface) by the PCI bus driver once
// it has enumerated the buses and assigned every device its resources.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID EFI_PCI_ENUMERATION_COMPLETE_GUID = {
    0x30cfe3e7, 0x3de1, 0x4586, {0xbe, 0x20, 0xde, 0xab, 0xa1, 0xb3, 0xb7, 0x93}};
