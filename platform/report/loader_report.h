// The OS loader's ExitBootServices attempts in the report: each with its map key and answer and,
// when the key went stale, who changed the memory map in between; then its virtual address change.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace emu {

class Core;

nlohmann::json ExitBootServicesAttemptsJson(const Core& core);
// The lines of the text report ("" when the loader made no attempt).
std::string ExitBootServicesAttemptsText(const nlohmann::json& report);

// The virtual address change: the offset, what moved, the ConvertPointer calls and the runtime
// services the OS called through the new addresses (null / "" when the loader made none).
nlohmann::json VirtualAddressChangeJson(const Core& core);
std::string VirtualAddressChangeText(const nlohmann::json& report);

}  // namespace emu
