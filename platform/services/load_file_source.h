// Emulated load-file sources: a handle with a device path and EFI_LOAD_FILE_PROTOCOL that hands
// out one file. Two kinds sit on boards: the platform's built-in image store (a vendor media node
// that marks it) and a network interface (the boot file comes over PXE from the MAC path).
#pragma once

#include <cstdint>
#include <vector>

#include "support/uefi/load_file.h"

namespace emu {

class Core;

EFI_HANDLE InstallLoadFileSource(Core& core, const std::vector<uint8_t>& devicePath, const std::vector<uint8_t>& file);

// PciRoot(0x0)/Pci(device,function)/MAC(address,0x1): the path of a network interface.
std::vector<uint8_t> NetworkDevicePath(uint8_t device, uint8_t function, const std::vector<uint8_t>& mac);

}  // namespace emu
