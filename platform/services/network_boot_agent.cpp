#include "platform/services/network_boot_agent.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/text/guid_names.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/driver_binding.h"
#include "support/uefi/pxe_base_code.h"

namespace emu {

const EFI_GUID kUndiDriverFileGuid = Guid("c358b1f8-8a88-40b6-89bb-28ecd6eddb24");

namespace {
constexpr char kAgent[] = "UndiDxe";
// The firmware volume the driver was loaded from.
constexpr EFI_GUID kFirmwareVolumeGuid = Guid("5c60f367-a505-419a-859e-2a4ff6ca6fe5");

EFI_STATUS EFIAPI Unsupported0(EFI_PXE_BASE_CODE_PROTOCOL*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PxeStart(EFI_PXE_BASE_CODE_PROTOCOL*, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PxeDhcp(EFI_PXE_BASE_CODE_PROTOCOL*, BOOLEAN) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI BindingSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BindingStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BindingStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) { return EFI_UNSUPPORTED; }

// Fills the four-byte header that starts a device path node. Length is a byte array in the node,
// so the 16-bit value is copied in bytewise; a length of 20 is stored as 14 00 (hex) on a
// little-endian host.
void SetNode(EFI_DEVICE_PATH_PROTOCOL* node, UINT8 type, UINT8 subType, UINT16 length) {
  node->Type = type;
  node->SubType = subType;
  std::memcpy(node->Length, &length, 2);
}
}  // namespace

NetworkBootAgent InstallNetworkBootAgent(Core& core, const NetworkBootAgentConfig& config) {
  RegisterGuidName(published::EFI_PXE_BASE_CODE_PROTOCOL_GUID, "EFI_PXE_BASE_CODE_PROTOCOL");
  RegisterGuidName(published::EFI_DRIVER_BINDING_PROTOCOL_GUID, "EFI_DRIVER_BINDING_PROTOCOL");
  NetworkBootAgent agent;
  core.RunAs(kAgent, [&] {
    agent.image = core.CreateImageHandle(kAgent);
    EFI_LOADED_IMAGE_PROTOCOL* loaded = core.LoadedImage(agent.image);
    if (config.filePath && loaded != nullptr) {
      // Fv(volume)/FvFile(file), then the end node.
      constexpr size_t kSize = 2 * sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + END_DEVICE_PATH_LENGTH;
      auto* path = static_cast<UINT8*>(core.AllocatePoolHost(EfiBootServicesData, kSize));
      auto* volume = reinterpret_cast<MEDIA_FW_VOL_DEVICE_PATH*>(path);
      SetNode(&volume->Header, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH));
      std::memcpy(&volume->FvName, &kFirmwareVolumeGuid, sizeof(EFI_GUID));
      auto* file = reinterpret_cast<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(path + sizeof(MEDIA_FW_VOL_DEVICE_PATH));
      SetNode(&file->Header, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
      std::memcpy(&file->FvFileName, &config.fileGuid, sizeof(EFI_GUID));
      SetNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path + 2 * sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)),
              END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH);
      loaded->FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
    }
    if (config.driverBinding) {
      auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
          core.AllocatePoolHost(EfiBootServicesData, sizeof(EFI_DRIVER_BINDING_PROTOCOL)));
      *binding = EFI_DRIVER_BINDING_PROTOCOL{BindingSupported,      BindingStart, BindingStop,
                                             config.bindingVersion, agent.image,  agent.image};
      core.InstallProtocol(agent.image, published::EFI_DRIVER_BINDING_PROTOCOL_GUID, binding);
    }
    auto* pxe = static_cast<EFI_PXE_BASE_CODE_PROTOCOL*>(
        core.AllocatePoolHost(EfiBootServicesData, sizeof(EFI_PXE_BASE_CODE_PROTOCOL)));
    pxe->Revision = EFI_PXE_BASE_CODE_PROTOCOL_REVISION;
    pxe->Start = PxeStart;
    pxe->Stop = Unsupported0;
    pxe->Dhcp = PxeDhcp;
    agent.interface = core.InstallProtocol(nullptr, published::EFI_PXE_BASE_CODE_PROTOCOL_GUID, pxe);
  });
  return agent;
}

}  // namespace emu
