// Image measurement: the handler's registration point. Measurement itself is not part of this
// driver yet; the handler admits every image.
#include "security/measure_image.h"

EFI_STATUS MeasureImageHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) { return EFI_SUCCESS; }
