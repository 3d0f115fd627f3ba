#include "platform/services/board_architectural_protocols.h"

#include "platform/core/architectural_protocols.h"
#include "platform/core/core.h"
#include "platform/text/guid_names.h"
#include "support/uefi/boot_services.h"

namespace emu {
namespace {

// One tick of the metronome: 1 us.
constexpr UINT32 kMetronomeTickPeriod = 10;

// The architectural protocols this board's own drivers produce, by the foundation's names. The
// processor's comes with the chipset; the security pair is ImageSecurityDxe's.
const char* const kProducedByBoard[] = {
    "EFI_BDS_ARCH_PROTOCOL",
    "EFI_METRONOME_ARCH_PROTOCOL",
    "EFI_MONOTONIC_COUNTER_ARCH_PROTOCOL",
    "EFI_REAL_TIME_CLOCK_ARCH_PROTOCOL",
    "EFI_RESET_ARCH_PROTOCOL",
    "EFI_RUNTIME_ARCH_PROTOCOL",
    "EFI_TIMER_ARCH_PROTOCOL",
    "EFI_VARIABLE_ARCH_PROTOCOL",
    "EFI_VARIABLE_WRITE_ARCH_PROTOCOL",
    "EFI_CAPSULE_ARCH_PROTOCOL",
    "EFI_WATCHDOG_TIMER_ARCH_PROTOCOL",
};

}  // namespace

BoardArchitecturalProtocols::BoardArchitecturalProtocols() {
  timer_ = {{TimerRegisterHandler, TimerSetPeriod, TimerGetPeriod, TimerSoftInterrupt}, this};
  watchdog_ = {{WatchdogRegisterHandler, WatchdogSetPeriod, WatchdogGetPeriod}, this};
  metronome_ = {{MetronomeWaitForTick, kMetronomeTickPeriod}, this};
  bds_ = {{BdsEntry}, this};
}

void BoardArchitecturalProtocols::Install(Core& core) {
  core_ = &core;
  timerHandler_ = nullptr;
  timerPeriod_ = 0;
  watchdogHandler_ = nullptr;
  watchdogPeriod_ = 0;
  runtime_ = {};
  // Empty lists point at themselves.
  runtime_.ImageHead = {&runtime_.ImageHead, &runtime_.ImageHead};
  runtime_.EventHead = {&runtime_.EventHead, &runtime_.EventHead};
  for (const char* name : kProducedByBoard) {
    const ArchitecturalProtocol* p = FindArchitecturalProtocol(name);
    RegisterGuidName(p->guid, p->name);
    void* interface = nullptr;
    const std::string n = name;
    if (n == "EFI_BDS_ARCH_PROTOCOL") interface = &bds_.protocol;
    if (n == "EFI_METRONOME_ARCH_PROTOCOL") interface = &metronome_.protocol;
    if (n == "EFI_RUNTIME_ARCH_PROTOCOL") interface = &runtime_;
    if (n == "EFI_TIMER_ARCH_PROTOCOL") interface = &timer_.protocol;
    if (n == "EFI_WATCHDOG_TIMER_ARCH_PROTOCOL") interface = &watchdog_.protocol;
    core.RunAs("board firmware", [&] { core.InstallProtocol(nullptr, p->guid, interface); });
  }
}

EFI_STATUS EFIAPI BoardArchitecturalProtocols::TimerRegisterHandler(EFI_TIMER_ARCH_PROTOCOL* This,
                                                                    EFI_TIMER_NOTIFY notify) {
  auto* self = reinterpret_cast<Interface<EFI_TIMER_ARCH_PROTOCOL>*>(This)->owner;
  // One handler at a time: registering over one, or unregistering none, is refused.
  if (notify != nullptr && self->timerHandler_ != nullptr) return EFI_ALREADY_STARTED;
  if (notify == nullptr && self->timerHandler_ == nullptr) return EFI_INVALID_PARAMETER;
  self->timerHandler_ = notify;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardArchitecturalProtocols::TimerSetPeriod(EFI_TIMER_ARCH_PROTOCOL* This, UINT64 period) {
  reinterpret_cast<Interface<EFI_TIMER_ARCH_PROTOCOL>*>(This)->owner->timerPeriod_ = period;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardArchitecturalProtocols::TimerGetPeriod(EFI_TIMER_ARCH_PROTOCOL* This, UINT64* period) {
  if (period == nullptr) return EFI_INVALID_PARAMETER;
  *period = reinterpret_cast<Interface<EFI_TIMER_ARCH_PROTOCOL>*>(This)->owner->timerPeriod_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardArchitecturalProtocols::TimerSoftInterrupt(EFI_TIMER_ARCH_PROTOCOL* This) {
  auto* self = reinterpret_cast<Interface<EFI_TIMER_ARCH_PROTOCOL>*>(This)->owner;
  if (self->timerHandler_ != nullptr) self->timerHandler_(self->timerPeriod_);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardArchitecturalProtocols::WatchdogRegisterHandler(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This,
                                                                       EFI_WATCHDOG_TIMER_NOTIFY notify) {
  auto* self = reinterpret_cast<Interface<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL>*>(This)->owner;
  if (notify != nullptr && self->watchdogHandler_ != nullptr) return EFI_ALREADY_STARTED;
  if (notify == nullptr && self->watchdogHandler_ == nullptr) return EFI_INVALID_PARAMETER;
  self->watchdogHandler_ = notify;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardArchitecturalProtocols::WatchdogSetPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This,
                                                                 UINT64 period) {
  reinterpret_cast<Interface<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL>*>(This)->owner->watchdogPeriod_ = period;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardArchitecturalProtocols::WatchdogGetPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This,
                                                                 UINT64* period) {
  if (period == nullptr) return EFI_INVALID_PARAMETER;
  *period = reinterpret_cast<Interface<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL>*>(This)->owner->watchdogPeriod_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardArchitecturalProtocols::MetronomeWaitForTick(EFI_METRONOME_ARCH_PROTOCOL* This, UINT32 ticks) {
  auto* self = reinterpret_cast<Interface<EFI_METRONOME_ARCH_PROTOCOL>*>(This)->owner;
  // The machine's clock moves by the ticks waited (100 ns units to microseconds, rounded up).
  const UINT64 units = static_cast<UINT64>(ticks) * This->TickPeriod;
  if (self->core_ != nullptr && units != 0) self->core_->BootServices()->Stall((units + 9) / 10);
  return EFI_SUCCESS;
}

// The emulated boot timeline is the boot manager; nothing calls its entry.
VOID EFIAPI BoardArchitecturalProtocols::BdsEntry(EFI_BDS_ARCH_PROTOCOL*) {}

}  // namespace emu
