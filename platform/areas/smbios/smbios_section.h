// The "SMBIOS" report section of a board with the SMBIOS defaults
// (platform/areas/smbios/default_board_smbios.h), and its decoding of one record.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/boot/board.h"

namespace emu {

ReportContributor SmbiosReportContributor();

// The report's view of one record: its fields decoded by name, and its strings.
nlohmann::json DecodeSmbiosRecord(const std::vector<uint8_t>& record);

}  // namespace emu
