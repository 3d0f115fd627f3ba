// The default board: firmware volumes, devices and the images the core loads.
#include "platform/boards/board.h"

namespace emu {

void AddImageSecurityDefaults(Board&) {}

}  // namespace emu
