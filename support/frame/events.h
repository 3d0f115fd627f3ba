// Event registration shortcuts.
#pragma once

#include "support/uefi/boot_services.h"

// A signal event at `tpl` running `notify`, registered for installations of `protocol` and
// signalled once so that an instance installed earlier is seen as well.
EFI_EVENT WatchProtocol(const EFI_GUID* protocol, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void** registration);

// A signal event in the ready-to-boot group; a null notification becomes an empty one.
EFI_STATUS OnReadyToBoot(EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context, EFI_EVENT* event);
