#include "board/phat/phat_initialize.h"

#include "support/frame/events.h"
#include "support/frame/globals.h"

EFI_RSC_HANDLER_PROTOCOL* gRscHandler = nullptr;

namespace {
EFI_EVENT gVirtualAddressChangeEvent = nullptr;
EFI_EVENT gPhatReadyToBootEvent = nullptr;
}  // namespace

void PhatInitialize() {
  // Statuses not examined: a failed registration leaves that duty out and the boot goes on.
  gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnPhatVirtualAddressChange, nullptr,
                               &EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE, &gVirtualAddressChangeEvent);

  // Without a router there is nobody to register with; the listener is then left out.
  void* router = nullptr;
  if (!EFI_ERROR(gBootServices->LocateProtocol(&EFI_RSC_HANDLER_PROTOCOL_GUID, nullptr, &router)) &&
      router != nullptr) {
    gRscHandler = static_cast<EFI_RSC_HANDLER_PROTOCOL*>(router);
    gRscHandler->Register(PhatStatusCodeHandler, TPL_HIGH_LEVEL);
  }

  // Firmware older than UEFI 2.0 has no ready-to-boot group to build the table in.
  if (gSystemTable->Hdr.Revision >= EFI_2_00_SYSTEM_TABLE_REVISION)
    OnReadyToBoot(TPL_CALLBACK, OnPhatReadyToBoot, nullptr, &gPhatReadyToBootEvent);
}
