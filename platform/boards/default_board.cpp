// The default board: one processor package, debug output enabled, the core's usual tables.
#include "platform/boards/board.h"
#include "platform/boards/default_board_chipset.h"

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "support/uefi/runtime_services.h"

namespace emu {

// Builds the ready-made boards and finds them by name. BoardWithSecurity puts a board together
// from the Add...Defaults functions, and the security defaults come in as a parameter, which is
// how the default and audit boards share the rest. A named variant is a whole default board whose
// chipset configuration is then edited through the pointer ChipsetConfig returns, so its change
// has to run after AddChipsetDefaults. PhaseName gives the text of a boot phase, also matched when
// a board file names a phase.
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

// The name and description set here belong to the default board; AuditBoard and BoardByName
// overwrite them afterwards. The steps added below run later, on a platform, while this function
// only fills in the board.
Board BoardWithSecurity(void (*addSecurity)(Board&)) {
  Board board;
  board.name = "default";
  board.description = "x86-64 PC board, one package, debug messages on the trace channel";
  board.cmos[0x83] = 1;  // debug messages on
  // Global variables the earlier firmware and the boot manager keep on this board.
  board.setup.push_back([](Platform& platform) {
    VariableStore& vars = platform.GetCore().Variables();
    constexpr UINT32 kNvBsRt =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    // A value already in the store wins, so what an earlier boot or an earlier step left is kept.
    // The language is ASCII with its ending zero, and the timeout is a little-endian 16-bit
    // number, {5, 0} for 5 seconds.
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


namespace {

// The named variants of the default board: one change each.
struct NamedBoard {
  const char* name;
  const char* description;
  void (*change)(Board&);
};

const NamedBoard kNamedBoards[] = {
    {"memory-prompt", "memory modules fitted wrongly (PCD 502 TRUE); the user types x, Esc, y at the prompt",
     [](Board& b) {
       ChipsetConfig(b)->invalidMemoryPopulation = true;
       ParseKeyScript("x<Esc>y", &ChipsetConfig(b)->keys);
     }},
    {"memory-prompt-shutdown", "memory modules fitted wrongly (PCD 502 TRUE); the user answers N and the board powers off",
     [](Board& b) {
       ChipsetConfig(b)->invalidMemoryPopulation = true;
       ParseKeyScript("N", &ChipsetConfig(b)->keys);
     }},
    {"link-controllers",
     "two discrete link controllers: behind processor root port 1 (link left disabled, level 0) and platform-"
     "controller root port 3 (level 3, downgraded); DMA protection off in \"SaSetup\"",
     [](Board& b) {
       ChipsetBoardConfig* c = ChipsetConfig(b);
       c->dmaProtection = 0;
       // The report masks off the low five bits of this id: 0x5181 gives 0x5180, which is platform
       // controller variant 5.
       c->platformControllerDeviceId = 0x5181;
       LinkControllerSlot processor;
       processor.linkDisabled = true;
       LinkControllerSlot pch;
       pch.rootPortKind = 1;
       pch.rootPortNumber = 3;
       pch.securityLevel = 3;
       pch.deviceId = 0x1136;
       c->linkControllers = {processor, pch};
     }},
};

}  // namespace

// Leaves *board untouched and returns false for an unknown name. The names accepted are those
// BoardNames lists, so a new entry in kNamedBoards reaches both functions.
bool BoardByName(const std::string& name, Board* board) {
  if (name == "default") {
    *board = DefaultBoard();
    return true;
  }
  if (name == "audit") {
    *board = AuditBoard();
    return true;
  }
  for (const NamedBoard& n : kNamedBoards)
    if (name == n.name) {
      *board = DefaultBoard();
      board->name = n.name;
      board->description = n.description;
      n.change(*board);
      return true;
    }
  return false;
}

std::vector<std::string> BoardNames() {
  std::vector<std::string> names = {"default", "audit"};
  for (const NamedBoard& n : kNamedBoards) names.push_back(n.name);
  return names;
}

}  // namespace emu
