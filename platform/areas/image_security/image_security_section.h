// The "imageSecurity" report section of a board with the image security defaults
// (platform/areas/image_security/default_board_security.h).
#pragma once

#include <memory>

#include "platform/boot/board.h"

namespace emu {

struct SecurityComponents;
ReportContributor ImageSecurityReportContributor(std::shared_ptr<SecurityComponents> parts);

}  // namespace emu
