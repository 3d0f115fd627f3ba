// The default board: the provisioning policy, consoles and boot variables.
#include "platform/boards/board.h"

namespace emu {

void AddProvisioningDefaults(Board&) {}

}  // namespace emu
