// The report of one boot: what every phase showed (POST codes with their trace messages, variables
// written, protocols and configuration tables installed, memory attributes changed, PCDs set,
// status codes, faults), as JSON and as plain text for a firmware engineer.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/text/status_text.h"
#include "platform/text/text_format.h"

namespace emu {

class Platform;
struct Board;

// Builds the report of the boot the platform has run so far.
nlohmann::json BuildBootReport(Platform& platform);
// The plain-text rendering that bootsim prints; with the board, its report sections too.
std::string RenderBootReport(const nlohmann::json& report);
std::string RenderBootReport(const nlohmann::json& report, const Board& board);
// Driver faults the report holds (crashes are reported by the simulator itself): unimplemented
// services called, bad frees and other core faults, leaks, stray hardware accesses, drivers that
// could not be loaded.
size_t CountDriverFaults(const nlohmann::json& report);
// The report's "drivers_from" in words: host modules or PE32+ images, and their directory.
std::string DriversFromText(const nlohmann::json& driversFrom);
// One of the report's "warnings" as a line: "FILE:LINE: KEY: what".
std::string WarningText(const nlohmann::json& warning);

}  // namespace emu
