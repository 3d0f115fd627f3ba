// The graphics option driver's version protocol: reports the driver's name and its version text.
#pragma once

#include <string>

#include "support/uefi/base.h"

namespace emu {

class Core;

struct GraphicsDriverConfig {
  std::u16string version = u"21.0.1040";
  EFI_STATUS status = EFI_SUCCESS;  // what GetDriverVersion answers (an error returns no text)
};

// Installs the protocol on a new handle; its memory belongs to the core. Returns the handle.
EFI_HANDLE InstallGraphicsDriverVersion(Core& core, const GraphicsDriverConfig& config);

}  // namespace emu
