// Devices that publish typed information blocks through EFI_ADAPTER_INFORMATION_PROTOCOL, each on
// its own handle with its device path (version blocks, health blocks of the board's devices).
//
// GetInformation and GetSupportedTypes hand out pool copies in the caller's name, which the caller
// frees. Knobs make a device answer with a failure, a null list, or no device path at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/adapter_information.h"

namespace emu {

class Core;

struct AdapterInfoBlock {
  EFI_GUID type;
  std::vector<uint8_t> bytes;
  EFI_STATUS status = EFI_SUCCESS;  // GetInformation's answer for this type
  bool nullBlock = false;           // answers success with a null block
};

struct AdapterDevice {
  std::string name;                 // for the report
  std::vector<uint8_t> devicePath;  // empty: no EFI_DEVICE_PATH_PROTOCOL on the handle
  std::vector<AdapterInfoBlock> blocks;
  std::vector<EFI_GUID> extraTypes;  // listed as supported without a block
  EFI_STATUS supportedTypesStatus = EFI_SUCCESS;
  bool nullTypeList = false;  // GetSupportedTypes answers success with a null list
};

// Installs one device: a new handle with its device path and the protocol. The interface lives in
// core memory, so it goes with the core; `device` must stay alive as long as the core.
EFI_HANDLE InstallAdapterDevice(Core& core, const AdapterDevice& device);

}  // namespace emu
