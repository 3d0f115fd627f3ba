// The PCI Express configuration window made available to the operating system at runtime.
#pragma once

#include "support/frame/pci_express.h"
#include "support/uefi/guid.h"

// EFI_PCD_PROTOCOL token (32 bits): size of the PCI Express configuration window.
inline constexpr EFI_GUID kPciExpressWindowPcdTokenSpace = {
    0x977c97c1, 0x47e1, 0x4b6b, {0x96, 0x69, 0x43, 0x66, 0x99, 0xcb, 0xe4, 0x5b}};
inline constexpr UINTN kPcdPciExpressWindowSize = 0x200001;

// Adds EFI_MEMORY_RUNTIME to the window's current attributes over the size the PCD gives.
void MakePciExpressWindowRuntime();
