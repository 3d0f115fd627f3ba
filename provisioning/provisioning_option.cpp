// Creation of the provisioning option: the first firmware volume that holds the application as a
// PE32 section gives the device path (the volume's path, then a firmware-file node naming the
// application), stored as a new SysPrep option under the lowest free number.
#include "provisioning/provisioning_option.h"

#include "provisioning/load_option_store.h"
#include "support/device_path_utilities.h"
#include "support/frame/globals.h"
#include "support/frame/pool.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/firmware_volume2.h"

namespace {

// The handle of the first volume holding the application, or null. A volume whose protocol
// cannot be opened ends the search.
EFI_HANDLE FindApplicationVolume(const EFI_HANDLE* handles, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&volume))) ||
        volume == nullptr)
      return nullptr;
    void* section = nullptr;  // the volume allocates it
    UINTN sectionSize = 0;
    UINT32 authentication = 0;
    const EFI_STATUS status = volume->ReadSection(volume, &PROVISIONING_APPLICATION_FILE_GUID, EFI_SECTION_PE32, 0,
                                                  &section, &sectionSize, &authentication);
    // Only the presence of the image matters; its contents are not used.
    if (section != nullptr) FreePool(section);
    if (!EFI_ERROR(status)) return handles[i];
  }
  return nullptr;
}

}  // namespace

EFI_STATUS CreateProvisioningOption(UINT32 enable) {
  if (enable == 0) return EFI_NOT_FOUND;

  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH fileNode;
  fileNode.Header.Type = MEDIA_DEVICE_PATH;
  fileNode.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  fileNode.Header.Length[0] = static_cast<UINT8>(sizeof fileNode);
  fileNode.Header.Length[1] = 0;
  fileNode.FvFileName = PROVISIONING_APPLICATION_FILE_GUID;

  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &count,
                                                  &handles)) ||
      handles == nullptr)
    return EFI_NOT_FOUND;
  const EFI_HANDLE volume = FindApplicationVolume(handles, count);
  FreePool(handles);
  if (volume == nullptr) return EFI_NOT_FOUND;

  // A volume without a device path still names the file: the path is then the node alone. A
  // malformed one is refused as the load-option record would refuse it; only a path that pool
  // could not hold is a want of resources.
  const EFI_DEVICE_PATH_PROTOCOL* volumePath = DevicePathOfHandle(volume);
  if (volumePath != nullptr && !DevicePathIsWellFormed(volumePath)) return EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL* path =
      DevicePathAppendNode(volumePath, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&fileNode));
  if (path == nullptr) return EFI_OUT_OF_RESOURCES;

  LoadOptionRecord record;
  EFI_STATUS status =
      FillLoadOptionRecord(&record, kLoadOptionNumberUnassigned, LoadOptionKindSysPrep, kProvisioningOptionAttributes,
                           kProvisioningOptionDescription, path, nullptr, 0);
  FreePool(path);
  if (EFI_ERROR(status)) return status;
  status = StoreNewLoadOption(&record);
  ReleaseLoadOptionRecord(&record);
  return status;
}
