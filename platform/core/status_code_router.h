// The platform's status-code router: EFI_RSC_HANDLER_PROTOCOL (listeners register and unregister)
// and EFI_STATUS_CODE_RUNTIME_PROTOCOL (drivers report). Every reported code is recorded and handed
// to each registered listener.
//
// Delivery. A listener registers with the highest TPL at which it may run. When the reporter's TPL is
// at or below it, the listener is called at once, inside Report, with the TPL raised to the
// listener's TPL around the call. When the reporter runs above it, the code and a copy of its data are
// queued and the listener's event (an EVT_NOTIFY_SIGNAL event at the listener's TPL, created when it
// registered) is signalled; the core then calls the listener once the TPL drops, in report order.
// Listeners at TPL_HIGH_LEVEL are always called at once and need no event. After EnterRuntime() (boot
// services gone) every listener is called at once, without TPL changes.
//
// A report made from inside a listener is recorded and routed to the other listeners, not back into
// the listener that is running (that would recurse without end).
//
// The protocol structures' EFIAPI members reach the router through a static active-instance pointer:
// the most recently constructed router is the active one until it is destroyed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/uefi/boot_services.h"
#include "support/uefi/status_code.h"

namespace emu {

struct ReportedStatusCode {
  std::string agent;
  UINT32 type, value, instance;
  EFI_GUID callerId;          // zero when the reporter passed none
  std::vector<uint8_t> data;  // the whole EFI_STATUS_CODE_DATA (header and the bytes after it), or empty

  // The GUID that identifies the data, and the bytes behind the data header.
  EFI_GUID DataType() const;
  std::vector<uint8_t> Payload() const;
};

class StatusCodeRouter {  // EFI_RSC_HANDLER_PROTOCOL and EFI_STATUS_CODE_RUNTIME_PROTOCOL of the platform
 public:
  static constexpr size_t kMaxListeners = 16;

  explicit StatusCodeRouter(EFI_BOOT_SERVICES* bs);  // uses RaiseTPL/RestoreTPL/CreateEvent/SignalEvent/CloseEvent
  ~StatusCodeRouter();
  StatusCodeRouter(const StatusCodeRouter&) = delete;
  StatusCodeRouter& operator=(const StatusCodeRouter&) = delete;
  static StatusCodeRouter* Active();

  EFI_RSC_HANDLER_PROTOCOL* RscHandlerProtocol();
  EFI_STATUS_CODE_PROTOCOL* StatusCodeProtocol();

  // The members of EFI_RSC_HANDLER_PROTOCOL. Register: EFI_INVALID_PARAMETER for a null callback,
  // EFI_ALREADY_STARTED when it is registered already, EFI_OUT_OF_RESOURCES past kMaxListeners, or the
  // status of CreateEvent when the listener's TPL cannot carry a notification (TPL_APPLICATION and
  // below). Unregister: EFI_INVALID_PARAMETER for null, EFI_NOT_FOUND when not registered.
  EFI_STATUS Register(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl);
  EFI_STATUS Unregister(EFI_RSC_HANDLER_CALLBACK callback);

  // Routes a code to every registered listener: called at once (TPL raised to the listener's TPL
  // around the call) when the caller's TPL is not above the listener's; otherwise delivered through
  // an event at the listener's TPL when the TPL drops.
  EFI_STATUS Report(UINT32 type, UINT32 value, UINT32 instance, const EFI_GUID* callerId,
                    const EFI_STATUS_CODE_DATA* data);
  const std::vector<ReportedStatusCode>& Reported() const;
  void ClearReported();
  size_t ListenerCount() const;
  size_t PendingDeliveries() const;  // queued for listeners whose TPL the caller was above
  void SetAgentSource(std::function<std::string()> currentAgent);
  // Asked before every delivery: true when the listener's code may not be called (its image was
  // unloaded); the delivery is then dropped.
  void SetCallGuard(std::function<bool(const void* code)> refuse);
  // Told before and after every call of a listener (its code address), for the boot timeline.
  void SetRunHook(std::function<void(const void* code, bool begin)> hook);
  void EnterRuntime();  // boot services are gone: every listener is called directly

 private:
  struct Pending {
    UINT32 type, value, instance;
    bool hasCaller;
    EFI_GUID callerId;
    std::vector<uint64_t> data;  // 8-byte aligned copy of the EFI_STATUS_CODE_DATA
  };
  struct Listener {
    StatusCodeRouter* router;
    EFI_RSC_HANDLER_CALLBACK callback;
    EFI_TPL tpl;
    EFI_EVENT event;
    bool active;
    bool running;
    std::vector<Pending> queue;
  };

  static EFI_STATUS EFIAPI RegisterThunk(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl);
  static EFI_STATUS EFIAPI UnregisterThunk(EFI_RSC_HANDLER_CALLBACK callback);
  static EFI_STATUS EFIAPI ReportThunk(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                       const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data);
  static VOID EFIAPI DeliverPending(EFI_EVENT event, VOID* context);

  EFI_TPL CurrentTpl() const;
  Listener* FindActive(EFI_RSC_HANDLER_CALLBACK callback);
  static void Call(Listener& listener, UINT32 type, UINT32 value, UINT32 instance, const EFI_GUID* callerId,
                   const EFI_STATUS_CODE_DATA* data);

  static StatusCodeRouter* active_;
  EFI_BOOT_SERVICES* bs_;
  EFI_RSC_HANDLER_PROTOCOL rscHandler_;
  EFI_STATUS_CODE_PROTOCOL statusCode_;
  // Listener records live until the router goes, so that an event already queued by the core never
  // sees a freed context; `active` tells whether the callback is still registered.
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<ReportedStatusCode> reported_;
  std::function<std::string()> agent_;
  std::function<bool(const void*)> refuse_;
  std::function<void(const void*, bool)> runHook_;
  bool runtime_ = false;
};

}  // namespace emu
