// The "provisioning" report section of a board with the provisioning defaults
// (platform/areas/provisioning/default_board_provisioning.h), over what the board's steps recorded.
#pragma once

#include <memory>

#include "platform/boot/board.h"
#include "platform/areas/provisioning/default_board_provisioning.h"

namespace emu {

ReportContributor ProvisioningReportContributor(std::shared_ptr<ProvisioningRun> run);

}  // namespace emu
