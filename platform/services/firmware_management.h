// Firmware management protocol instances of the board's updatable devices, each on its own
// handle. GetImageInfo answers the size probe with EFI_BUFFER_TOO_SMALL and the size of its
// descriptors, then fills them; knobs make either call fail or misreport the size.
#pragma once

#include <cstdint>
#include <string>

#include "support/uefi/firmware_management.h"

namespace emu {

class Core;

struct FmpDevice {
  std::string name;        // for the report
  EFI_GUID imageTypeId{};  // of its first (only) image
  uint32_t version = 1;
  std::u16string packageVersionName = u"1.0";
  EFI_STATUS probeStatus = EFI_BUFFER_TOO_SMALL;  // the size probe's answer
  EFI_STATUS fillStatus = EFI_SUCCESS;            // the second call's answer
  // The size the probe reports, when not the real one (a device that lies about its size).
  uint64_t reportedSize = 0;
};

// Installs one instance on a new handle; `device` must stay alive as long as the core.
EFI_HANDLE InstallFmpDevice(Core& core, const FmpDevice& device);

}  // namespace emu
