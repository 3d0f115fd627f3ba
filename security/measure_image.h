// Measurement of external images into the TPM through the measurement service.
#pragma once

#include "security/security_handlers.h"

inline constexpr UINT32 kMeasureImageMask = SEC_OP_NEEDS_IMAGE | SEC_OP_MEASURE;

// Measures an image. Until measurement is built it measures nothing and admits every image.
EFI_STATUS MeasureImageHandler(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, void* fileBuffer,
                               UINTN fileSize, BOOLEAN bootPolicy);
