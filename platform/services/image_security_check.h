// The core's question to image security: before LoadImage the core asks the installed
// EFI_SECURITY2_ARCH_PROTOCOL about the file (its device path and bytes), before ConnectController
// about the device path alone. Every answer is recorded as the core's verdict.
#pragma once

#include <cstdint>
#include <vector>

#include "support/uefi/base.h"

namespace emu {

class Core;

// FileAuthentication of the installed security protocol with the path and the file bytes (a
// copy in core memory); EFI_SUCCESS without asking when no security protocol is installed.
EFI_STATUS CoreLoadImageCheck(Core& core, const std::vector<uint8_t>& path, const std::vector<uint8_t>& file,
                              bool bootPolicy, bool* securityInstalled = nullptr);
// The same with no file buffer: may drivers be connected to this device path?
EFI_STATUS CoreConnectCheck(Core& core, const std::vector<uint8_t>& path, bool* securityInstalled = nullptr);

}  // namespace emu
