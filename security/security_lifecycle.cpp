#include "security/security_lifecycle.h"

EFI_STATUS SecurityConstructorSteps(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
void SecurityDestructorSteps(EFI_HANDLE, EFI_SYSTEM_TABLE*) {}
