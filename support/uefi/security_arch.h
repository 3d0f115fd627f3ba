// EFI_SECURITY_ARCH_PROTOCOL and EFI_SECURITY2_ARCH_PROTOCOL: the PI security architectural
// protocols the DXE core consults before it loads or starts an image and before it connects
// drivers to a device.
#pragma once

#include "support/uefi/device_path.h"

struct EFI_SECURITY_ARCH_PROTOCOL;
// Judges a file by the authentication status the core's firmware-volume reader reported for it.
using EFI_SECURITY_FILE_AUTHENTICATION_STATE = EFI_STATUS(EFIAPI*)(const EFI_SECURITY_ARCH_PROTOCOL* This,
                                                                   UINT32 AuthenticationStatus,
                                                                   const EFI_DEVICE_PATH_PROTOCOL* File);
struct EFI_SECURITY_ARCH_PROTOCOL {
  EFI_SECURITY_FILE_AUTHENTICATION_STATE FileAuthenticationState;  // the only member
};
static_assert(sizeof(EFI_SECURITY_ARCH_PROTOCOL) == 8);

inline constexpr EFI_GUID EFI_SECURITY_ARCH_PROTOCOL_GUID = Guid("a46423e3-4617-49f1-b9ff-d1bfa9115839");

struct EFI_SECURITY2_ARCH_PROTOCOL;
// Judges an image before it is loaded (FileBuffer holds the file) or a device path before drivers
// are connected to it (FileBuffer null). BootPolicy is TRUE when the boot manager loads the image.
using EFI_SECURITY2_FILE_AUTHENTICATION = EFI_STATUS(EFIAPI*)(const EFI_SECURITY2_ARCH_PROTOCOL* This,
                                                              const EFI_DEVICE_PATH_PROTOCOL* File, VOID* FileBuffer,
                                                              UINTN FileSize, BOOLEAN BootPolicy);
struct EFI_SECURITY2_ARCH_PROTOCOL {
  EFI_SECURITY2_FILE_AUTHENTICATION FileAuthentication;  // the only member
};
static_assert(sizeof(EFI_SECURITY2_ARCH_PROTOCOL) == 8);

inline constexpr EFI_GUID EFI_SECURITY2_ARCH_PROTOCOL_GUID = Guid("94ab2f58-1438-4ef1-9152-18941a3a0e68");
