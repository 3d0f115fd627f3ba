// The board a command line names: a board file (a path with a slash, or a name ending in .toml),
// a board file of boards/ by its name, or a board built in.
#pragma once

#include <string>

#include "platform/boards/default_board.h"

namespace bootsim {

struct BoardChoiceError {
  std::string message;  // one line, without the program's name
  bool usage = false;   // a usage error (the help names the options), else a board file that does not hold
};

// False with `error` when `name` names no board or its file does not hold.
bool ChooseBoard(const std::string& name, emu::Board* board, BoardChoiceError* error);

}  // namespace bootsim
