// The "chipset" report section of a board with the chipset defaults
// (platform/areas/chipset/default_board_chipset.h).
#pragma once

#include "platform/boot/board.h"

namespace emu {

ReportContributor ChipsetReportContributor();

}  // namespace emu
