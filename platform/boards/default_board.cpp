// The default board: one processor package, debug output enabled, the core's usual tables.
#include "platform/boards/board.h"

namespace emu {

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::DriverEntry: return "driver entry";
    case Phase::EndOfDxe: return "end of DXE";
    case Phase::ReadyToLock: return "ready to lock";
    case Phase::Connect: return "connect controllers";
    case Phase::AllDriversConnected: return "all drivers connected";
    case Phase::ReadyToBoot: return "ready to boot";
    case Phase::ExitBootServices: return "ExitBootServices";
    case Phase::VirtualAddressChange: return "virtual-address change";
  }
  return "?";
}

Board DefaultBoard() {
  Board board;
  board.name = "default";
  board.description = "x86-64 PC board, one package, debug messages on the trace channel";
  board.cmos[0x83] = 1;  // debug messages on
  return board;
}

bool BoardByName(const std::string& name, Board* board) {
  if (name == "default") {
    *board = DefaultBoard();
    return true;
  }
  return false;
}

std::vector<std::string> BoardNames() { return {"default"}; }

}  // namespace emu
