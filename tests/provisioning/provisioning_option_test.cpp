// Creation of the provisioning option from the volume that holds the application, and what a
// volume with a malformed device path gives.
#include <gtest/gtest.h>

#include "platform/core/variable_store.h"
#include "platform/services/firmware_volume.h"
#include "provisioning/provisioning_option.h"
#include "support/uefi/provisioning_request_protocol.h"
#include "support/uefi/device_path.h"
#include "tests/support/frame_fixture.h"

namespace {

constexpr EFI_GUID kVolumeName = {0x5e5e5e5e, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};

class ProvisioningOption : public FrameFixture {
 protected:
  void InstallApplicationVolume() {
    volume.AddFile({PROVISIONING_APPLICATION_FILE_GUID, 0x09, {{EFI_SECTION_PE32, emu::SmallPe32Image()}}});
    volume.Install(core);
  }
  emu::FirmwareVolume volume{kVolumeName};
};

TEST_F(ProvisioningOption, AMalformedVolumeDevicePathIsAnInvalidParameterAndWritesNothing) {
  InstallApplicationVolume();
  // The volume's path becomes a node shorter than its own header, with no end node.
  void* path = nullptr;
  ASSERT_EQ(core.BootServices()->HandleProtocol(volume.Handle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, &path), EFI_SUCCESS);
  static const UINT8 kMalformed[] = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  ASSERT_EQ(core.BootServices()->ReinstallProtocolInterface(volume.Handle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, path,
                                                            const_cast<UINT8*>(kMalformed)),
            EFI_SUCCESS);
  core.Variables().ClearWrites();
  EXPECT_EQ(CreateProvisioningOption(1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(core.Variables().Writes().empty());
}

TEST_F(ProvisioningOption, AWellFormedVolumeGivesTheOption) {
  InstallApplicationVolume();
  EXPECT_EQ(CreateProvisioningOption(1), EFI_SUCCESS);
  EXPECT_NE(core.Variables().Find(u"SysPrep0000", EFI_GLOBAL_VARIABLE), nullptr);
}

}  // namespace
