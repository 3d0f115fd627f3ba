// The "Platform health (PHAT)" report section: the ACPI table set (RSDP, root tables, every
// install and uninstall with its key), the installed PHAT decoded record by record with its
// checksum verified, the boot performance times, "MotherBoardHealth", and every "HwErrRec"
// variable written or deleted, decoded and checked against the CPER layout. The export adds
// DIR/acpi/SIG.dat: each table's bytes as the operating system would be handed them.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/boot/board.h"

namespace emu {

ReportContributor PhatReportContributor();

// Decoders used by the section (written against the ACPI and UEFI layouts, not the driver's code).
nlohmann::json DecodePhat(const std::vector<uint8_t>& table);
// A hardware error record variable's content; "problems" lists every departure from the CPER layout.
nlohmann::json DecodeErrorRecord(const std::vector<uint8_t>& record, uint16_t nameIndex);

}  // namespace emu
