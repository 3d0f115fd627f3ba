// Board description files: a TOML file that starts from a base board and changes what it names
// (processors and MTRRs, memory, PCDs, variables, setup bytes, HOBs, the chipset's devices and
// their misbehaviour, console keys, protocols removed, faults to inject, Secure Boot databases and
// mode, PCI functions and their registers, firmware volumes, the images loaded at each phase).
// The files of the boards the repository describes are in boards/; boards/README.md lists every
// key. A file is read whole and checked before anything is applied: an unknown key, a value of
// the wrong type or out of range, or a file it names that cannot be read refuses the whole file.
#pragma once

#include <string>
#include <vector>

#include "platform/boot/board.h"

namespace emu {

// What was wrong with a board file: where, and which key ("processors.count").
using BoardFileError = BoardFileNote;

// Reads `path` into `board`: its base board with the file's changes, and in `board->warnings`
// what the file asks for that the board cannot have. False with the error, and `board`
// untouched, when the file is refused.
bool LoadBoardFile(const std::string& path, Board* board, BoardFileError* error);

// The effective board as a commented board file, its base included: read back, it gives the
// same board. `unprinted` (may be null) gets the keys of the reader that no section's printer
// printed or skipped (a printer that fell behind its reader).
std::string PrintBoardFile(Board board, std::vector<std::string>* unprinted = nullptr);

// The repository's board files (boards/, or DXE_BOARD_DIR when set).
std::string BoardFileDirectory();
struct BoardFileEntry {
  std::string name;  // the file name without ".toml"
  std::string path;
  std::string description;
};
// The board files of a directory, by name; a file whose description cannot be read is listed
// with the reason as its description.
std::vector<BoardFileEntry> ListBoardFiles(const std::string& directory);

}  // namespace emu
