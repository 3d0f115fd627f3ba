// Measurement of external images, and of the partition table of the disk they come from, through
// the platform's measurement service.
#pragma once

#include "security/security_handlers.h"

inline constexpr UINT32 kMeasureImageMask = SEC_OP_NEEDS_IMAGE | SEC_OP_MEASURE;
// Platform setting that asks for partition-table measurement without the TCG 1.2 protocol.
inline constexpr UINTN kPcdMeasureGptToken = 489;

// Refuses only images whose headers cannot be read; a measurement problem never refuses.
EFI_STATUS MeasureImageHandler(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, void* fileBuffer,
                               UINTN fileSize, BOOLEAN bootPolicy);
// Forgets the located service (tests start the driver code more than once in one process).
void ResetMeasureImage();
