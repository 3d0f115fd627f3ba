// The platform's status-code router (see status_code_router.h).
#include "platform/core/status_code_router.h"
#include "platform/core/published_values.h"

#include <cstring>

namespace emu {
namespace {

// Bytes of an EFI_STATUS_CODE_DATA record: its header and the data that follows it.
size_t RecordSize(const EFI_STATUS_CODE_DATA* data) {
  // A null record counts as zero bytes, which Report treats as a report without data. The widening
  // to size_t comes before the addition, so the sum of the two 16-bit fields isn't cut to 16 bits.
  return data == nullptr ? 0 : size_t(data->HeaderSize) + data->Size;
}

}  // namespace

// The protocol members carry no instance argument, so the thunks find their router here. While it
// is null they answer EFI_NOT_READY.
StatusCodeRouter* StatusCodeRouter::active_ = nullptr;

EFI_GUID ReportedStatusCode::DataType() const {
  // Stays all zero when the recorded bytes are too short to hold a full header.
  EFI_GUID type{};
  if (data.size() >= sizeof(EFI_STATUS_CODE_DATA))
    std::memcpy(&type, data.data() + offsetof(EFI_STATUS_CODE_DATA, Type), sizeof(type));
  return type;
}

// Trusts the header length stored in the record, not sizeof(EFI_STATUS_CODE_DATA), so a longer
// header is skipped in full. With HeaderSize 20 and 25 recorded bytes, the last 5 are returned.
std::vector<uint8_t> ReportedStatusCode::Payload() const {
  if (data.size() < sizeof(UINT16)) return {};
  UINT16 headerSize;
  std::memcpy(&headerSize, data.data(), sizeof(headerSize));
  // Covers a record that is all header, and keeps begin() + headerSize from passing the end of the
  // vector.
  if (headerSize >= data.size()) return {};
  return std::vector<uint8_t>(data.begin() + headerSize, data.end());
}

StatusCodeRouter::StatusCodeRouter(EFI_BOOT_SERVICES* bs) : bs_(bs) {
  // The protocol structures are members, so pointers handed out by RscHandlerProtocol and
  // StatusCodeProtocol are valid for as long as this router exists.
  rscHandler_.Register = RegisterThunk;
  rscHandler_.Unregister = UnregisterThunk;
  statusCode_.ReportStatusCode = ReportThunk;
  active_ = this;
}

StatusCodeRouter::~StatusCodeRouter() {
  // The events belong to the core, which is torn down with (or before) the router; they are not
  // closed here.
  if (active_ == this) active_ = nullptr;
}

StatusCodeRouter* StatusCodeRouter::Active() { return active_; }
EFI_RSC_HANDLER_PROTOCOL* StatusCodeRouter::RscHandlerProtocol() { return &rscHandler_; }
EFI_STATUS_CODE_PROTOCOL* StatusCodeRouter::StatusCodeProtocol() { return &statusCode_; }

// ---- EFIAPI entry points --------------------------------------------------------------------------

EFI_STATUS EFIAPI StatusCodeRouter::RegisterThunk(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl) {
  return active_ != nullptr ? active_->Register(callback, tpl) : EFI_NOT_READY;
}

EFI_STATUS EFIAPI StatusCodeRouter::UnregisterThunk(EFI_RSC_HANDLER_CALLBACK callback) {
  return active_ != nullptr ? active_->Unregister(callback) : EFI_NOT_READY;
}

EFI_STATUS EFIAPI StatusCodeRouter::ReportThunk(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                                const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data) {
  return active_ != nullptr ? active_->Report(type, value, instance, callerId, data) : EFI_NOT_READY;
}

// Notification of a listener's event: hands over what was queued while the reporter's TPL was too
// high, oldest first. Runs at the listener's TPL.
VOID EFIAPI StatusCodeRouter::DeliverPending(EFI_EVENT /*event*/, VOID* context) {
  auto* listener = static_cast<Listener*>(context);
  // The queue is moved to a local first, because a callback may unregister its listener, which
  // clears the listener's queue, and new reports may be queued meanwhile. Either would invalidate
  // an iteration over the member itself. One notification drains all that was queued, so several
  // reports need just one pending signal.
  std::vector<Pending> queue;
  queue.swap(listener->queue);
  for (Pending& p : queue) {
    if (!listener->active) break;  // unregistered by an earlier delivery
    Call(*listener, p.type, p.value, p.instance, p.hasCaller ? &p.callerId : nullptr,
         p.data.empty() ? nullptr : reinterpret_cast<const EFI_STATUS_CODE_DATA*>(p.data.data()));
  }
}

// ---- Listeners ------------------------------------------------------------------------------------

StatusCodeRouter::Listener* StatusCodeRouter::FindActive(EFI_RSC_HANDLER_CALLBACK callback) {
  for (auto& l : listeners_)
    if (l->active && l->callback == callback) return l.get();
  return nullptr;
}

EFI_STATUS StatusCodeRouter::Register(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl) {
  if (callback == nullptr || tpl > published::TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  if (FindActive(callback) != nullptr) return EFI_ALREADY_STARTED;
  if (ListenerCount() >= kMaxListeners) return EFI_OUT_OF_RESOURCES;
  auto listener = std::make_unique<Listener>();
  listener->router = this;
  listener->callback = callback;
  listener->tpl = tpl;
  listener->event = nullptr;
  listener->active = true;
  listener->running = false;
  // A listener below TPL_HIGH_LEVEL may have to wait for the TPL to drop: it gets an event that
  // carries deferred deliveries at its TPL.
  if (tpl < published::TPL_HIGH_LEVEL && bs_ != nullptr && !runtime_) {
    const EFI_STATUS status =
        bs_->CreateEvent(published::EVT_NOTIFY_SIGNAL, tpl, DeliverPending, listener.get(), &listener->event);
    if (EFI_ERROR(status)) return status;
  }
  listeners_.push_back(std::move(listener));
  return EFI_SUCCESS;
}

EFI_STATUS StatusCodeRouter::Unregister(EFI_RSC_HANDLER_CALLBACK callback) {
  if (callback == nullptr) return EFI_INVALID_PARAMETER;
  Listener* listener = FindActive(callback);
  if (listener == nullptr) return EFI_NOT_FOUND;
  // Cleared before anything else is released: a DeliverPending loop already running works on its
  // own copy of the queue and stops on this flag.
  listener->active = false;
  listener->queue.clear();
  if (listener->event != nullptr && bs_ != nullptr && !runtime_) bs_->CloseEvent(listener->event);
  listener->event = nullptr;
  return EFI_SUCCESS;
}

size_t StatusCodeRouter::ListenerCount() const {
  size_t n = 0;
  for (const auto& l : listeners_) n += l->active ? 1 : 0;
  return n;
}

size_t StatusCodeRouter::PendingDeliveries() const {
  size_t n = 0;
  for (const auto& l : listeners_) n += l->queue.size();
  return n;
}

// ---- Reporting ------------------------------------------------------------------------------------

EFI_TPL StatusCodeRouter::CurrentTpl() const {
  const EFI_TPL current = bs_->RaiseTPL(published::TPL_HIGH_LEVEL);
  bs_->RestoreTPL(current);
  return current;
}

void StatusCodeRouter::Call(Listener& listener, UINT32 type, UINT32 value, UINT32 instance, const EFI_GUID* callerId,
                            const EFI_STATUS_CODE_DATA* data) {
  StatusCodeRouter* router = listener.router;
  if (router != nullptr && router->refuse_ && router->refuse_(reinterpret_cast<const void*>(listener.callback))) return;
  listener.running = true;
  const void* code = reinterpret_cast<const void*>(listener.callback);
  if (router != nullptr && router->runHook_) router->runHook_(code, true);
  // The listener's status is the listener's business; the router routes on regardless.
  listener.callback(type, value, instance, const_cast<EFI_GUID*>(callerId), const_cast<EFI_STATUS_CODE_DATA*>(data));
  if (router != nullptr && router->runHook_) router->runHook_(code, false);
  listener.running = false;
}

EFI_STATUS StatusCodeRouter::Report(UINT32 type, UINT32 value, UINT32 instance, const EFI_GUID* callerId,
                                    const EFI_STATUS_CODE_DATA* data) {
  ReportedStatusCode record;
  record.agent = agent_ ? agent_() : std::string("platform");
  record.type = type;
  record.value = value;
  record.instance = instance;
  record.callerId = callerId != nullptr ? *callerId : EFI_GUID{};
  const size_t dataBytes = RecordSize(data);
  if (dataBytes != 0) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    record.data.assign(bytes, bytes + dataBytes);
  }
  reported_.push_back(std::move(record));

  const bool direct = runtime_ || bs_ == nullptr;
  const EFI_TPL current = direct ? published::TPL_APPLICATION : CurrentTpl();
  // Listeners registered from inside a delivery wait for the next report.
  const size_t count = listeners_.size();
  for (size_t i = 0; i < count; ++i) {
    Listener& listener = *listeners_[i];
    if (!listener.active || listener.running) continue;
    if (direct) {
      Call(listener, type, value, instance, callerId, data);
    } else if (current <= listener.tpl) {
      const EFI_TPL old = bs_->RaiseTPL(listener.tpl);
      Call(listener, type, value, instance, callerId, data);
      bs_->RestoreTPL(old);
    } else {
      Pending p;
      p.type = type;
      p.value = value;
      p.instance = instance;
      p.hasCaller = callerId != nullptr;
      p.callerId = p.hasCaller ? *callerId : EFI_GUID{};
      p.data.resize((dataBytes + sizeof(uint64_t) - 1) / sizeof(uint64_t));
      if (dataBytes != 0) std::memcpy(p.data.data(), data, dataBytes);
      listener.queue.push_back(std::move(p));
      bs_->SignalEvent(listener.event);
    }
  }
  return EFI_SUCCESS;
}

// The reference is to the live log: a later Report may reallocate it and ClearReported empties it,
// so copy entries that must last.
const std::vector<ReportedStatusCode>& StatusCodeRouter::Reported() const { return reported_; }
void StatusCodeRouter::ClearReported() { reported_.clear(); }
void StatusCodeRouter::SetRunHook(std::function<void(const void*, bool)> hook) { runHook_ = std::move(hook); }
void StatusCodeRouter::SetAgentSource(std::function<std::string()> currentAgent) { agent_ = std::move(currentAgent); }

void StatusCodeRouter::SetCallGuard(std::function<bool(const void* code)> refuse) { refuse_ = std::move(refuse); }
void StatusCodeRouter::EnterRuntime() { runtime_ = true; }

}  // namespace emu
