// The OEM firmware version information record (SMBIOS type 221) and the notifications that
// collect the component versions it lists.
#pragma once

#include "board/smbios/lan_phy_sequence.h"
#include "support/uefi/smbios.h"
#include "support/uefi/boot_services.h"

// Assembles and adds the record; runs when the all-drivers-connected protocol is installed.
VOID EFIAPI PublishFirmwareVersionRecord(EFI_EVENT event, VOID* context);
// Takes the network boot agent's driver version; runs when a PXE base code protocol is installed.
VOID EFIAPI CollectNetworkDriverVersion(EFI_EVENT event, VOID* context);
// Takes the graphics driver's version text; runs when the graphics-driver version protocol is installed.
VOID EFIAPI CollectGraphicsDriverVersion(EFI_EVENT event, VOID* context);

// Fills the LAN PHY element from the cache variable or, on its first boot, from the PHY itself.
void CollectLanPhyVersion();
// Builds the record from `header` and the element table and adds it.
EFI_STATUS AddFirmwareVersionRecord(const SMBIOS_FIRMWARE_VERSION_HEADER* header);

// Cache of the LAN PHY revision across boots.
inline constexpr EFI_GUID kPlatformFviSetupDataGuid = Guid("f375cc65-6065-48f3-8370-6c6533741d3f");
inline constexpr const CHAR16* kPlatformFviSetupDataName = u"PlatformFviSetupDataVar";
inline constexpr UINTN kPlatformFviSetupDataSize = 9;
