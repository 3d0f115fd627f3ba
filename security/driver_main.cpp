// Main routine of ImageSecurityDxe.
#include "support/frame/entry_point.h"

EFI_STATUS DriverMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
