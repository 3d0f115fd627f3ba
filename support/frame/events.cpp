#include "support/frame/events.h"

#include "support/frame/globals.h"

// Stays empty: a signal event needs a notification function, and a caller that wants only the signal gives none.
static VOID EFIAPI EmptyNotify(EFI_EVENT, VOID*) {}

EFI_EVENT WatchProtocol(const EFI_GUID* protocol, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void** registration) {
  EFI_EVENT event = nullptr;
  // Statuses deliberately not examined: a failed registration leaves the feature out.
  gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, notify, nullptr, &event);
  gBootServices->RegisterProtocolNotify(protocol, event, registration);
  gBootServices->SignalEvent(event);
  return event;
}

EFI_STATUS OnReadyToBoot(EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context, EFI_EVENT* event) {
  return gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, notify != nullptr ? notify : EmptyNotify, context,
                                      &EFI_EVENT_GROUP_READY_TO_BOOT, event);
}
