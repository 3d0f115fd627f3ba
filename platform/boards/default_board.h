// The boards the simulator and the tests boot: the default board, assembled from what each driver
// area adds to it (platform/areas/<area>/default_board_<area>.h), and the boards by name.
#pragma once

#include <string>
#include <vector>

#include "platform/boot/board.h"

namespace emu {

// The board the simulator boots when asked for nothing else.
Board DefaultBoard();
// The default board in Secure Boot audit mode: "SecureBoot" 0, "AuditMode" 1.
Board AuditBoard();
// Boards by name: the board files of boards/ (BoardFileDirectory()), and "default" and "audit"
// as the code builds them when there is no file of that name; false when the name is unknown or
// its file is refused.
bool BoardByName(const std::string& name, Board* board);
std::vector<std::string> BoardNames();

}  // namespace emu
