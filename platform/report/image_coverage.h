// What code of the shipped images a boot reached, as the CPU emulator ran it: for each image, the
// functions of its linker map and, for each, the blocks of it executed, how often, and the
// instructions they ran. Made from a runtime that covers blocks (ImageRuntime::CoverBlocks).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace emu {

class ImageRuntime;

// {"images": [{"image": "KavrelBootDxe.efi", "functions", "functions_reached", "blocks",
// "instructions", "by_function": [{"function", "rva", "blocks", "executions", "instructions"}]}]}
// (every function of the map, reached or not, in address order; blocks before the first symbol
// count under "").
nlohmann::json ImageCoverageJson(const ImageRuntime& runtime);
// One line per image: "KavrelBootDxe.efi: 95 of 140 functions reached (67.9%), 1210 blocks executed".
std::string ImageCoverageSummary(const nlohmann::json& coverage);
// One image's functions, one a line: reached or not, blocks, executions, instructions, name.
std::string ImageCoverageListing(const nlohmann::json& image);

}  // namespace emu
