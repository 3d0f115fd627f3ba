// MeasurementServiceProtocol: the platform's measurement of external images and of the GUID
// partition table of the disk they come from, into the TPM and its event log. Its members do not
// receive the protocol pointer.
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/tcg.h"  // EFI_TCG_PROTOCOL_GUID: only its presence is tested

inline constexpr EFI_GUID MEASUREMENT_SERVICE_PROTOCOL_GUID = {
    0x8c4c9a41, 0xbf56, 0x4627, {0x9e, 0x0a, 0xc8, 0x38, 0x6d, 0x66, 0x11, 0x5c}};

// Measures an image file. Reserved0 and Reserved5 are always 0; LinkedAddress is the preferred
// load address from the headers, ImageType the subsystem.
typedef EFI_STATUS(EFIAPI* MEASUREMENT_SERVICE_MEASURE_PE_IMAGE)(UINTN Reserved0, const VOID* Image, UINTN ImageSize,
                                                                 UINT64 LinkedAddress, UINT16 ImageType,
                                                                 UINTN Reserved5,
                                                                 const EFI_DEVICE_PATH_PROTOCOL* ImagePath);
// Not used by the image security driver.
typedef EFI_STATUS(EFIAPI* MEASUREMENT_SERVICE_RESERVED)(VOID);
// Measures the partition table of the disk at DiskPath.
typedef EFI_STATUS(EFIAPI* MEASUREMENT_SERVICE_MEASURE_DISK_GPT)(const EFI_DEVICE_PATH_PROTOCOL* DiskPath);

struct MEASUREMENT_SERVICE_PROTOCOL {
  MEASUREMENT_SERVICE_MEASURE_PE_IMAGE MeasurePeImage;
  MEASUREMENT_SERVICE_RESERVED Reserved;
  MEASUREMENT_SERVICE_MEASURE_DISK_GPT MeasureDiskGpt;
};
static_assert(sizeof(MEASUREMENT_SERVICE_PROTOCOL) == 3 * sizeof(void*) &&
              offsetof(MEASUREMENT_SERVICE_PROTOCOL, MeasureDiskGpt) == 2 * sizeof(void*));
