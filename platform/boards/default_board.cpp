// The default board: one processor package, debug output enabled, the core's usual tables.
#include "platform/boards/default_board.h"

#include <algorithm>
#include <memory>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/image_security/default_board_security.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/areas/phat/default_board_phat.h"
#include "platform/areas/provisioning/default_board_provisioning.h"
#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boards/board_file.h"

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/core/variable_store.h"
#include "platform/services/board_architectural_protocols.h"
#include "support/uefi/runtime_services.h"

namespace emu {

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
    if (!vars.Find(u"PlatformLang", published::EFI_GLOBAL_VARIABLE))
      vars.Put(u"PlatformLang", published::EFI_GLOBAL_VARIABLE, kNvBsRt, {'e', 'n', '-', 'U', 'S', 0});
    if (!vars.Find(u"Timeout", published::EFI_GLOBAL_VARIABLE))
      vars.Put(u"Timeout", published::EFI_GLOBAL_VARIABLE, kNvBsRt, {5, 0});
  });
  // The architectural protocols of the board's other drivers (the processor's comes with the
  // chipset, the security pair from ImageSecurityDxe).
  auto architectural = std::make_shared<BoardArchitecturalProtocols>();
  board.setup.push_back([architectural](Platform& platform) { architectural->Install(platform.GetCore()); });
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
  board.ruleReasons = {
      {"runtime-tpl-limit",
       "kept: BoardPlatformDxe's PHAT status-code listener is registered at TPL_HIGH_LEVEL so that the router "
       "calls it inside ExitBootServices, and reads and writes its health variables there; the driver's design "
       "depends on that TPL and common boards serve it"},
      {"address-change-boot-memory",
       "kept: BoardPlatformDxe is a boot-services driver with a virtual-address-change listener for the PHAT's "
       "error-record reservation; it runs inside SetVirtualAddressMap, before common operating systems reclaim "
       "boot-services memory"},
      {"config-table-boot-memory",
       "kept: ImageSecurityDxe publishes DbMatchRecord in 8 bytes of EfiBootServicesData pool, as its design "
       "says; its reader is outside the firmware, and an OS that reads it after ExitBootServices must copy it "
       "before it reclaims that memory"},
      {"convert-outside-runtime",
       "kept: BoardPlatformDxe's virtual-address-change listener converts the pointer to the PHAT's error-record "
       "reservation, which is boot-services pool, as its design says; ConvertPointer leaves it as it is "
       "(EFI_NOT_FOUND) and nothing follows that pointer at runtime"},
  };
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
