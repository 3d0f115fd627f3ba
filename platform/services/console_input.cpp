#include "platform/services/console_input.h"

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/machine/machine.h"

namespace emu {

ConsoleInput::ConsoleInput() {
  interface_.protocol = {ResetThunk, ReadKeyStrokeThunk, nullptr};
  interface_.owner = this;
}

ConsoleInput::~ConsoleInput() = default;

void ConsoleInput::Install(Core& core, Machine& machine, std::vector<ConsoleKey> script) {
  core_ = &core;
  machine_ = &machine;
  script_ = std::move(script);
  next_ = 0;
  reading_ = buffered_ = false;
  delivered_.clear();
  read_.clear();
  polls_ = 0;
  failReads_ = 0;
  core.RunAs("console input", [&] {
    EFI_BOOT_SERVICES* bs = core.BootServices();
    interface_.protocol.WaitForKey = nullptr;
    bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, this, &interface_.protocol.WaitForKey);
    bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, KeyboardTimerNotify, this, &timer_);
    bs->SetTimer(timer_, TimerPeriodic, kKeyboardPeriod100ns);
    EFI_HANDLE handle =
        core.InstallProtocol(nullptr, published::EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &interface_.protocol);
    EFI_SYSTEM_TABLE* st = core.SystemTable();
    core.SetConsoles(handle, &interface_.protocol, st->ConsoleOutHandle, st->ConOut);
  });
}

ConsoleInput* ConsoleInput::OwnerOf(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) {
  return This == nullptr ? nullptr : reinterpret_cast<Interface*>(This)->owner;
}

EFI_STATUS EFIAPI ConsoleInput::ResetThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN) {
  ConsoleInput* self = OwnerOf(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  self->buffered_ = false;  // typed-ahead keys are dropped
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleInput::ReadKeyStrokeThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* key) {
  ConsoleInput* self = OwnerOf(This);
  if (self == nullptr || key == nullptr) return EFI_INVALID_PARAMETER;
  self->reading_ = true;
  if (self->failReads_ > 0) {
    --self->failReads_;
    return EFI_DEVICE_ERROR;
  }
  if (!self->buffered_) return EFI_NOT_READY;
  self->buffered_ = false;
  key->ScanCode = self->buffer_.scanCode;
  key->UnicodeChar = self->buffer_.unicodeChar;
  self->read_.push_back(self->buffer_);
  return EFI_SUCCESS;
}

VOID EFIAPI ConsoleInput::WaitForKeyNotify(EFI_EVENT event, VOID* context) {
  auto* self = static_cast<ConsoleInput*>(context);
  self->reading_ = true;
  if (self->buffered_) {
    self->core_->BootServices()->SignalEvent(event);
    return;
  }
  // One turn of the caller's poll: time passes, the timer notification may come round.
  ++self->polls_;
  // The spin is the waiting caller's: a dead loop is reported as its own.
  self->waiter_ = self->core_->InterruptedAgent();
  self->core_->RunAs(self->waiter_, [self] { self->machine_->SpinPause(); });
  self->machine_->Advance(kPollNs > kSpinPauseNs ? kPollNs - kSpinPauseNs : 0);
  self->core_->AdvanceTimers(kPollNs / 100);
}

VOID EFIAPI ConsoleInput::KeyboardTimerNotify(EFI_EVENT, VOID* context) {
  auto* self = static_cast<ConsoleInput*>(context);
  if (!self->reading_ || self->buffered_ || self->next_ >= self->script_.size()) return;
  self->buffer_ = self->script_[self->next_++];
  self->buffered_ = true;
  self->delivered_.push_back(self->buffer_);
  self->machine_->NoteDeviceInterrupt();
  if (self->interface_.protocol.WaitForKey != nullptr)
    self->core_->BootServices()->SignalEvent(self->interface_.protocol.WaitForKey);
}

}  // namespace emu
