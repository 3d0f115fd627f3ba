// The boot manager's last act: it loads the boot option through the core's LoadImage (the file
// as the boot manager read it, with the option's device path, boot policy on) and starts it with
// StartImage, passing the option's optional data as the image's load options. Runs as "boot
// manager". Needs a core that can run images (the image runtime); with the drivers as host
// modules the option is not run, which the log says.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/boot/board.h"
#include "support/uefi/base.h"

namespace emu {

struct BootOption {
  std::string label;                // what the board calls it
  std::vector<uint8_t> devicePath;  // the option's file path list
  std::vector<uint8_t> file;        // the file the path names (empty: read from the device by the core)
  std::u16string optionalData;      // handed to the image as its load options
};

struct BootOptionRun {
  std::string label;
  std::string notRun;  // why the option was not tried, empty when it was
  EFI_STATUS loadStatus = EFI_NOT_STARTED;
  EFI_STATUS startStatus = EFI_NOT_STARTED;
  std::u16string exitData;  // what the image handed back through Exit
};

struct BootManagerLog {
  std::vector<BootOptionRun> runs;
};

PlatformStep BootOptionStep(std::shared_ptr<BootManagerLog> log, BootOption option);

}  // namespace emu
