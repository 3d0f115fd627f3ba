// An emulated PCI function as the PCI bus driver presents it: a handle with EFI_PCI_IO_PROTOCOL
// and a device path, attributes that can be read and changed, and an option ROM image that is
// part of the platform firmware (EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) or came from the card.
#pragma once

#include <cstdint>
#include <vector>

#include "support/uefi/pci_io.h"

namespace emu {

class Core;

struct PciIoDeviceConfig {
  std::vector<uint8_t> devicePath;  // e.g. PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)
  uint8_t bus = 0, device = 0, function = 0;
  bool embeddedRom = false;                   // the option ROM is the platform's own
  std::vector<uint8_t> optionRom;             // RomImage contents; empty: no option ROM
  EFI_STATUS attributesStatus = EFI_SUCCESS;  // what Attributes answers (misbehaviour knob)
};

// Installs the device path, then the PCI I/O protocol. Returns the handle.
EFI_HANDLE InstallPciIoDevice(Core& core, const PciIoDeviceConfig& config);

}  // namespace emu
