// EFI_DRIVER_BINDING_PROTOCOL: how a UEFI driver model driver is bound to controllers.
#pragma once

#include "support/uefi/device_path.h"
#include "support/uefi/guid.h"

struct EFI_DRIVER_BINDING_PROTOCOL;

// Tests whether the driver supports the controller.
using EFI_DRIVER_BINDING_SUPPORTED = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
// Starts the driver on the controller.
using EFI_DRIVER_BINDING_START = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
// Stops the driver on the controller and destroys the listed children.
using EFI_DRIVER_BINDING_STOP = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;  // does the driver manage this controller
  EFI_DRIVER_BINDING_START Start;          // bind to the controller
  EFI_DRIVER_BINDING_STOP Stop;            // unbind from the controller
  UINT32 Version;                          // the driver's version; higher wins among bindings
  EFI_HANDLE ImageHandle;                  // image that produced this instance
  EFI_HANDLE DriverBindingHandle;          // handle the instance is installed on
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Start) == 8 && offsetof(EFI_DRIVER_BINDING_PROTOCOL, Stop) == 16 &&
              offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24 &&
              offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32 &&
              offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 40);

inline constexpr EFI_GUID EFI_DRIVER_BINDING_PROTOCOL_GUID = Guid("18a031ab-b443-4d1a-a5c0-0c09261e9f71");
