// The network boot agent of the emulated firmware: the UNDI driver image, loaded from a file of
// the firmware volume (its loaded image's file path ends in a firmware-file node), with its
// driver binding and version, and the PXE base code protocol it produces on the network
// interface's handle.
#pragma once

#include <cstdint>

#include "support/uefi/guid.h"

namespace emu {

class Core;

// The UNDI driver's file in the firmware volume.
extern const EFI_GUID kUndiDriverFileGuid;

struct NetworkBootAgentConfig {
  uint32_t bindingVersion = 0x03010203;     // EFI_DRIVER_BINDING_PROTOCOL Version
  EFI_GUID fileGuid = kUndiDriverFileGuid;  // last node of the image's file path
  bool filePath = true;                     // the loaded image has a file path at all
  bool driverBinding = true;                // the binding is installed on the image handle
};

struct NetworkBootAgent {
  EFI_HANDLE image = nullptr;      // the driver image handle
  EFI_HANDLE interface = nullptr;  // the handle carrying the PXE base code protocol
};

// Creates the image handle, its binding, then installs the PXE base code protocol (in that order,
// as the driver does when it starts on the interface). Memory belongs to the core.
NetworkBootAgent InstallNetworkBootAgent(Core& core, const NetworkBootAgentConfig& config);

}  // namespace emu
