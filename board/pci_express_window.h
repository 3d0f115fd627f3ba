// The PCI Express configuration window made available to the operating system at runtime.
#pragma once

#include "support/frame/pci_express.h"
#include "support/uefi/guid.h"

// EFI_PCD_PROTOCOL token (32 bits): size of the PCI Express configuration window.
inline constexpr EFI_GUID kPciExpressWindowPcdTokenSpace = Guid("977c97c1-47e1-4b6b-9669-436699cbe45b");
inline constexpr UINTN kPcdPciExpressWindowSize = 0x200001;

// Adds EFI_MEMORY_RUNTIME to the window's current attributes over the size the PCD gives.
void MakePciExpressWindowRuntime();
