// The default board: the platform controller and its setup data.
#include "platform/boards/board.h"

namespace emu {

void AddChipsetDefaults(Board&) {}

}  // namespace emu
