// The "MTRRs" report section of a board with the MTRR defaults (platform/areas/mtrr/default_board_mtrr.h).
#pragma once

#include "platform/boot/board.h"

namespace emu {

ReportContributor MtrrReportContributor();

}  // namespace emu
