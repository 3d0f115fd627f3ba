#include "tools/bootsim/board_choice.h"

#include <filesystem>

#include "platform/boards/board_file.h"

namespace bootsim {

bool ChooseBoard(const std::string& name, emu::Board* board, BoardChoiceError* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) {
    *error = {"--board: \"" + name + "\" is a directory, not a board file or a board's name", true};
    return false;
  }
  // A path (with a slash or ending in .toml) is a board file; anything else names one.
  const bool isFile =
      name.find('/') != std::string::npos || (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0);
  emu::BoardFileError fileError;
  if (isFile) {
    if (emu::LoadBoardFile(name, board, &fileError)) return true;
    *error = {fileError.Text(), false};
    return false;
  }
  for (const auto& f : emu::ListBoardFiles(emu::BoardFileDirectory())) {
    if (f.name != name) continue;
    if (emu::LoadBoardFile(f.path, board, &fileError)) return true;
    *error = {fileError.Text(), false};
    return false;
  }
  if (emu::BoardByName(name, board)) return true;
  *error = {"--board: no board named \"" + name + "\" (bootsim --list-boards names them)", true};
  return false;
}

}  // namespace bootsim
