#include "board/board_constructors.h"

#include "board/phat/phat_initialize.h"
#include "board/smbios/firmware_version_record.h"
#include "board/smbios/smbios_records.h"
#include "support/frame/events.h"
#include "support/frame/globals.h"
#include "support/uefi/all_drivers_connected.h"
#include "support/uefi/graphics_driver_version.h"
#include "support/uefi/pxe_base_code.h"

EFI_S3_SAVE_STATE_PROTOCOL* gS3SaveState = nullptr;

namespace {
// Registration keys of the three version collectors' protocol watches.
void* gFirmwareVersionRegistration = nullptr;
void* gNetworkVersionRegistration = nullptr;
void* gGraphicsVersionRegistration = nullptr;
}  // namespace

EFI_STATUS BoardConstructorSteps(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The platform always provides the save-state protocol; its absence shows only at end of DXE.
  void* saveState = nullptr;
  gBootServices->LocateProtocol(&EFI_S3_SAVE_STATE_PROTOCOL_GUID, nullptr, &saveState);
  gS3SaveState = static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(saveState);

  // The firmware version record is assembled once the boot manager has connected every driver;
  // the network and graphics versions are taken as their protocols appear.
  WatchProtocol(&ALL_DRIVERS_CONNECTED_PROTOCOL_GUID, TPL_CALLBACK, PublishFirmwareVersionRecord,
                &gFirmwareVersionRegistration);
  WatchProtocol(&EFI_PXE_BASE_CODE_PROTOCOL_GUID, TPL_CALLBACK, CollectNetworkDriverVersion,
                &gNetworkVersionRegistration);
  WatchProtocol(&GRAPHICS_DRIVER_VERSION_PROTOCOL_GUID, TPL_CALLBACK, CollectGraphicsDriverVersion,
                &gGraphicsVersionRegistration);

  PublishHobSmbiosRecords();
  PhatInitialize();
  return EFI_SUCCESS;
}
