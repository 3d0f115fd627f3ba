// The integrated LAN PHY of the board, read over the LAN controller's management-data interface.
#pragma once

#include "support/uefi/base.h"

// The presence register's strap, the platform-controller variant and the flash descriptor's LAN
// region all say the board has the integrated LAN PHY.
bool LanPhyFitted();
// Reads the revision register of the integrated LAN PHY over the management-data interface.
EFI_STATUS ReadLanPhyRevision(UINT16* revision);
