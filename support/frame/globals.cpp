/*
 * Defines the image's shared service pointers, null until RunConstructors fills them in.
 */
#include "support/frame/globals.h"

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE* gSystemTable = nullptr;
EFI_BOOT_SERVICES* gBootServices = nullptr;
EFI_RUNTIME_SERVICES* gRuntimeServices = nullptr;
EFI_DXE_SERVICES* gDxeServices = nullptr;
