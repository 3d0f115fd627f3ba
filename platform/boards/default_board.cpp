// The default board: one processor package, debug output enabled, the core's usual tables.
#include "platform/boards/board.h"

#include <algorithm>

#include "platform/boards/board_file.h"

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "support/uefi/runtime_services.h"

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

namespace {

Board BoardWithSecurity(void (*addSecurity)(Board&)) {
  Board board;
  board.name = "default";
  board.description = "x86-64 PC board, one package, debug messages on the trace channel";
  board.cmos[0x83] = 1;  // debug messages on
  // Global variables the earlier firmware and the boot manager keep on this board.
  board.setup.push_back([](Platform& platform) {
    VariableStore& vars = platform.GetCore().Variables();
    constexpr EFI_VARIABLE_ATTRIBUTES kNvBsRt =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    if (!vars.Find(u"PlatformLang", EFI_GLOBAL_VARIABLE))
      vars.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, kNvBsRt, {'e', 'n', '-', 'U', 'S', 0});
    if (!vars.Find(u"Timeout", EFI_GLOBAL_VARIABLE)) vars.Put(u"Timeout", EFI_GLOBAL_VARIABLE, kNvBsRt, {5, 0});
  });
  AddChipsetDefaults(board);
  AddSmbiosDefaults(board);
  addSecurity(board);
  AddProvisioningDefaults(board);
  AddMtrrDefaults(board);
  AddTpmDefaults(board);
  AddPhatDefaults(board);
  // Known and kept: the board driver's PHAT status-code listener is registered at TPL_HIGH_LEVEL
  // so that the router calls it directly inside ExitBootServices, and there it reads and writes
  // "MotherBoardHealth" and the hardware error records: variable services above TPL_CALLBACK.
  // The driver's design depends on that listener's TPL and common boards serve it.
  board.expectedRules = {"runtime-tpl-limit"};
  return board;
}

}  // namespace

Board DefaultBoard() { return BoardWithSecurity(AddImageSecurityDefaults); }

Board AuditBoard() {
  Board board = BoardWithSecurity(AddImageSecurityAuditDefaults);
  board.name = "audit";
  board.description = "the default board with Secure Boot in audit mode (SecureBoot 0, AuditMode 1)";
  return board;
}


bool BoardByName(const std::string& name, Board* board) {
  // The named boards are files (boards/NAME.toml); the two boards the code builds stand in for
  // their files when these are not there.
  for (const BoardFileEntry& entry : ListBoardFiles(BoardFileDirectory()))
    if (entry.name == name) return LoadBoardFile(entry.path, board, nullptr);
  if (name == "default") {
    *board = DefaultBoard();
    return true;
  }
  if (name == "audit") {
    *board = AuditBoard();
    return true;
  }
  return false;
}

std::vector<std::string> BoardNames() {
  std::vector<std::string> names;
  for (const BoardFileEntry& entry : ListBoardFiles(BoardFileDirectory())) names.push_back(entry.name);
  for (const char* builtIn : {"default", "audit"})
    if (std::find(names.begin(), names.end(), builtIn) == names.end()) names.push_back(builtIn);
  return names;
}

}  // namespace emu
