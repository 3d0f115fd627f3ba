// The boot manager's last act. A single option (BootOptionStep): the boot manager loads it
// through the core's LoadImage (the file as the boot manager read it, with the option's device
// path, boot policy on) and starts it with StartImage, passing the option's optional data as the
// image's load options. The board's own boot (BootManagerStep), as the UEFI 2.10 boot manager
// makes it (sections 3.1.1, 3.3 and 3.5.1.1): "BootNext" first (deleted before its option runs,
// so that a failing option cannot loop), then every option of "BootOrder" in order, each
// "Boot####" read from the variable store; an option that is missing, malformed, inactive or an
// application is passed over, and one that fails to load or to start is followed by the next.
// "BootCurrent" names the option while it runs. When no option booted, the boot manager tries the
// removable-media path \EFI\BOOT\BOOTX64.EFI on every file system the board has, in handle order.
// Runs as "boot manager". Needs a core that can run images (the image runtime); with the drivers
// as host modules no option is run, which the log says. An image that resets or halts the board
// never returns: whatever the boot manager holds while an image runs is in the log, so that
// nothing is lost with the abandoned frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot/board.h"
#include "support/uefi/base.h"

namespace emu {

class TextOutput;

struct BootOption {
  std::string label;                // what the board calls it
  std::vector<uint8_t> devicePath;  // the option's file path list
  std::vector<uint8_t> file;        // the file the path names (empty: read from the device by the core)
  std::u16string optionalData;      // handed to the image as its load options
};

// Where the boot manager found an option.
enum class BootOptionSource : uint8_t { kBoard, kBootNext, kBootOrder, kRemovableMedia };
const char* BootOptionSourceName(BootOptionSource source);  // "board" "BootNext" "BootOrder" "removable media"

struct BootOptionRun {
  std::string label;
  BootOptionSource source = BootOptionSource::kBoard;
  int number = -1;                   // the option's #### (-1: none)
  std::vector<uint8_t> devicePath;   // the path it was loaded from
  std::vector<uint8_t> loadOptions;  // what the image got as its load options
  std::string notRun;                // why the option was not tried, empty when it was
  EFI_STATUS loadStatus = EFI_NOT_STARTED;
  EFI_STATUS startStatus = EFI_NOT_STARTED;
  EFI_STATUS bootCurrentStatus = EFI_NOT_STARTED;  // the write of "BootCurrent" before the start
  bool started = false;                            // StartImage was called (it may not have returned: a reset, a halt)
  bool returned = false;                           // StartImage returned
  std::u16string exitData;                         // what the image handed back through Exit
  // The console output while the image ran: from `consoleFrom` of `console`'s text (to its end
  // when StartImage did not return), read when the report is made.
  const TextOutput* console = nullptr;
  size_t consoleFrom = 0, consoleTo = SIZE_MAX;
  bool Booted() const { return loadStatus == EFI_SUCCESS && startStatus == EFI_SUCCESS; }
};

struct BootManagerLog {
  std::vector<BootOptionRun> runs;
  bool boardBoot = false;               // the board's own boot ran (BootManagerStep)
  std::vector<uint16_t> order;          // "BootOrder" as read
  std::vector<EFI_HANDLE> fileSystems;  // the volumes the removable-media path was tried on
  int bootNext = -1;                    // "BootNext" as read (-1: none)
  EFI_STATUS bootNextDelete = EFI_NOT_STARTED;
  std::string outcome;  // what the board's boot came to, one line
};

PlatformStep BootOptionStep(std::shared_ptr<BootManagerLog> log, BootOption option);
PlatformStep BootManagerStep(std::shared_ptr<BootManagerLog> log);

// The removable-media file of an x64 machine (UEFI 2.10 section 3.5.1.1).
inline constexpr char16_t kRemovableMediaBootFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

}  // namespace emu
