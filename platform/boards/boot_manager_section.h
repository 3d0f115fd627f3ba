// The boot manager's part of the report: "BootNext" and "BootOrder" as it read them, every option
// it looked at (where it came from, its path, why it was passed over or what LoadImage and
// StartImage answered), the images loaded after the drivers with their verdicts, and the
// protocols those images asked for that the board lacks (EFI_NOT_FOUND).
#pragma once

#include <memory>

#include "platform/boot/board.h"
#include "platform/boot/boot_manager.h"

namespace emu {

ReportContributor BootManagerSection(std::shared_ptr<BootManagerLog> log);

// Adds the board's own boot to `board`: the boot manager after ready to boot, and its section.
void AddBootManager(Board& board);

}  // namespace emu
