// Device path text in reports: the drivers' renderer on bytes a driver left behind (a variable, a
// deferred image), which may be anything; the text never reads past the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/device_path_display.h"
#include "platform/services/device_path_builder.h"

namespace {

using emu::DevicePathBuilder;

constexpr EFI_GUID kFile = Guid("658d56f0-4364-4721-b70e-732ddc8a2771");

struct Row {
  const char* what;
  std::vector<uint8_t> bytes;
  std::string text;
};

TEST(ReportDevicePathText, RendersWhatIsWellFormedAndRefusesTheRest) {
  const std::vector<uint8_t> disk = DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).Bytes();
  const Row rows[] = {
      {"no bytes", {}, ""},
      {"end node only", DevicePathBuilder().Bytes(), ""},
      {"a disk", disk, "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)"},
      {"a firmware file", DevicePathBuilder().FvFile(kFile).Bytes(), "FvFile(658D56F0-4364-4721-B70E-732DDC8A2771)"},
      {"without its end node", DevicePathBuilder().PciRoot(0).Bytes(false), "<malformed>"},
      {"cut inside a node", std::vector<uint8_t>(disk.begin(), disk.begin() + 10), "<malformed>"},
      {"a node longer than the bytes", DevicePathBuilder().Raw({0x01, 0x01, 0x40, 0x00, 0, 0x1F}).Bytes(),
       "<malformed>"},
      {"a node shorter than its header", DevicePathBuilder().Raw({0x01, 0x01, 0x02, 0x00}).Bytes(), "<malformed>"},
  };
  for (const Row& row : rows) EXPECT_EQ(emu::DevicePathText(row.bytes), row.text) << row.what;
}

}  // namespace
