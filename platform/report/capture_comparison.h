// A board taken from a machine (`bootsim capture`, [capture] dir) is reported beside what its
// machine's own firmware left: the SMBIOS record types, the PHAT, the variable MTRRs and the TPM
// event log (its event count and the PCRs it replays to) of the machine, read again from the
// capture directory, and those the drivers and the emulated TPM produced in this boot.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/boot/board.h"

namespace emu {

// The comparison, from the capture directory and the boot's report sections (report["capture"]).
nlohmann::json CaptureComparisonJson(const Board& board, const nlohmann::json& sections);

// Its text, a section after the board's own.
std::string CaptureComparisonText(const nlohmann::json& comparison);

}  // namespace emu
