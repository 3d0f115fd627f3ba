// Device paths as report text: the drivers' own renderer (DevicePathToDisplayText with
// shortcuts), so that a report shows a path exactly as a driver would print it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/..."; "" for no bytes or a path holding only
// its end node; "<malformed>" when the bytes are not a well-formed path. The renderer works on a
// private heap pool: no emulated core is needed and none is touched.
std::string DevicePathText(const std::vector<uint8_t>& path);

}  // namespace emu
