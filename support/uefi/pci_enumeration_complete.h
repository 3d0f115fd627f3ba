// EFI_PCI_ENUMERATION_COMPLETE_PROTOCOL: installed (with no interface) by the PCI bus driver once
// it has enumerated the buses and assigned every device its resources.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID EFI_PCI_ENUMERATION_COMPLETE_GUID = Guid("30cfe3e7-3de1-4586-be20-deaba1b3b793");
