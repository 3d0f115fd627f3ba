// The OS loader's ExitBootServices attempts in the report: each with its map key and answer and,
// when the key went stale, who changed the memory map in between.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace emu {

class Core;

nlohmann::json ExitBootServicesAttemptsJson(const Core& core);
// The lines of the text report ("" when the loader made no attempt).
std::string ExitBootServicesAttemptsText(const nlohmann::json& report);

}  // namespace emu
