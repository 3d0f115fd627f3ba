// The default board: the SMBIOS tables of the board.
#include "platform/boards/board.h"

namespace emu {

void AddSmbiosDefaults(Board&) {}

}  // namespace emu
