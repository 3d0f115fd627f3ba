// The flash controller (PCI bus 0, device 31, function 5): BAR 0 maps a 4 KiB register window.
// Offset 0x60 of the window reports the flash descriptor's LAN region: 0x7FFF when the
// descriptor has none. The window is a plain register file otherwise.
#pragma once

#include <cstdint>

#include "platform/machine/pci_function.h"
#include "platform/machine/register_block.h"

namespace emu {

inline constexpr uint64_t kFlashControllerWindowSize = 0x1000;
inline constexpr uint64_t kFlashLanRegion = 0x60;
inline constexpr uint32_t kFlashLanRegionAbsent = 0x7FFF;

class FlashController : public PciFunction {
 public:
  FlashController(uint16_t vendorId, uint16_t deviceId, uint32_t windowBase, uint32_t lanRegion)
      : PciFunction(vendorId, deviceId), window_(kFlashControllerWindowSize) {
    SetClassCode(0x0C, 0x80, 0x00);  // serial bus controller, other
    Set32(kPciBar0, windowBase);
    SetWritableMask(kPciBar0, 4, 0);
    Set16(kPciCommand, 0x0006);
    window_.SetPowerOn(kFlashLanRegion, 4, lanRegion);
  }
  void Reset() override {
    PciFunction::Reset();
    window_.Reset();
  }
  // The register window, for the machine to map at the BAR's address.
  RegisterBlock& Window() { return window_; }

 private:
  RegisterBlock window_;
};

}  // namespace emu
