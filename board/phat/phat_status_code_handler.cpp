// The status-code listener: the table's last update when the loader calls ExitBootServices.
#include "board/phat/phat_initialize.h"

EFI_STATUS EFIAPI PhatStatusCodeHandler(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, EFI_GUID*,
                                        EFI_STATUS_CODE_DATA*) {
  return EFI_UNSUPPORTED;
}
