// The graphics device's dependants, area by area, matched by the device's path PciRoot(0x0)/Pci(0x2,0x0).
#include "platform/boards/graphics_device_removal.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/areas/image_security/default_board_security.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/areas/phat/default_board_phat.h"
#include "platform/areas/provisioning/default_board_provisioning.h"
#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/services/device_path_builder.h"

namespace emu {

namespace {

constexpr size_t kEndNodeLength = 4;

// True when `path` is the graphics device's path or a path below it (an option ROM's offset).
bool OnGraphicsDevice(const std::vector<uint8_t>& path) {
  static const std::vector<uint8_t> device = DevicePathBuilder().PciRoot(0).Pci(kGraphicsAddress.device, 0).Bytes();
  const size_t nodes = device.size() - kEndNodeLength;
  return path.size() >= device.size() && std::equal(device.begin(), device.begin() + nodes, path.begin());
}

}  // namespace

void RemoveGraphicsDevice(Board& board) {
  if (MtrrBoardConfig* mtrr = MtrrConfig(board)) mtrr->graphicsDevice = false;
  if (SecurityBoardConfig* security = SecurityConfig(board)) {
    std::erase_if(security->pciDevices,
                  [](const SecurityPciDevice& d) { return OnGraphicsDevice(d.device.devicePath); });
    std::erase_if(security->images, [](const SecurityImage& i) { return OnGraphicsDevice(i.devicePath); });
  }
  if (SmbiosBoardConfig* smbios = SmbiosConfig(board)) smbios->graphicsDriver = false;
  if (PhatBoardConfig* phat = PhatConfig(board))
    std::erase_if(phat->adapters, [](const AdapterDevice& a) { return OnGraphicsDevice(a.devicePath); });
  if (ProvisioningBoardConfig* provisioning = ProvisioningConfig(board)) {
    provisioning->graphicsConsole = false;
    provisioning->displayModes.clear();
  }
}

}  // namespace emu
