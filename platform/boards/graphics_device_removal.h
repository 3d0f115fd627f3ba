// A board without its graphics device (0:2.0): what goes with the device.
#pragma once

#include "platform/boot/board.h"

namespace emu {

// Takes the graphics device off the board with everything that depends on it: the PCI function
// and its aperture (the earlier phases' MTRRs follow), the PCI I/O device with its embedded
// option ROM and the images loaded from it, the graphics driver that reports its version, the
// adapter that publishes the option ROM's versions, and the graphics console with its display
// modes (the console output becomes the serial console).
void RemoveGraphicsDevice(Board& board);

}  // namespace emu
