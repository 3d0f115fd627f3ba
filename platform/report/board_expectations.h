// Checking a boot against the [[expect]] entries of its board file (bootsim --check): one line
// for each expectation the boot did not meet, with the file and line that stated it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace emu {

class Platform;
struct BoardExpectation;

// The exit status bootsim gives this boot: 1 with a driver fault, 5 when a driver reset or
// powered off the board, 4 when the boot halted, 0 otherwise.
int BootExitStatus(Platform& platform, const nlohmann::json& report);

// "boards/x.toml:12: expected PCR 7 (SHA-256) 0x..., seen 0x..." for each expectation of the
// platform's board that the boot (its report and exit status) does not meet; empty when all hold.
std::vector<std::string> CheckExpectations(Platform& platform, const nlohmann::json& report, int exitStatus);

}  // namespace emu
