#include "board/board_constructors.h"

EFI_STATUS BoardConstructorSteps(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
