// The architectural protocols this board's other firmware drivers produce: every one the DXE
// foundation requires (platform/core/architectural_protocols.h) except the processor's (the
// chipset's CpuArch) and the two security protocols, which ImageSecurityDxe must produce. The
// timer, watchdog timer and metronome keep what they are told; the emulated core's own clock
// drives its timer events, so nothing is called back. The protocols without members are
// installed with a null interface, as their producers announce that their runtime services are
// in place.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/memory.h"

namespace emu {

class Core;

// Declarations from PI 1.8, volume 2, chapter 12 (the subsection beside each).
struct EFI_BDS_ARCH_PROTOCOL;  // 12.2: the boot manager's entry, called once every protocol is there
using EFI_BDS_ENTRY = VOID(EFIAPI*)(EFI_BDS_ARCH_PROTOCOL* This);
struct EFI_BDS_ARCH_PROTOCOL {
  EFI_BDS_ENTRY Entry;  // does not return
};
static_assert(sizeof(EFI_BDS_ARCH_PROTOCOL) == 8);

struct EFI_METRONOME_ARCH_PROTOCOL;  // 12.4: the tick that Stall counts
using EFI_METRONOME_WAIT_FOR_TICK = EFI_STATUS(EFIAPI*)(EFI_METRONOME_ARCH_PROTOCOL* This, UINT32 TickNumber);
struct EFI_METRONOME_ARCH_PROTOCOL {
  EFI_METRONOME_WAIT_FOR_TICK WaitForTick;  // waits that many ticks
  UINT32 TickPeriod;                        // one tick, in 100 ns units
};
static_assert(sizeof(EFI_METRONOME_ARCH_PROTOCOL) == 16 && offsetof(EFI_METRONOME_ARCH_PROTOCOL, TickPeriod) == 8);

struct EFI_LIST_ENTRY {
  EFI_LIST_ENTRY* ForwardLink;
  EFI_LIST_ENTRY* BackLink;
};
static_assert(sizeof(EFI_LIST_ENTRY) == 16);

struct EFI_RUNTIME_ARCH_PROTOCOL {  // 12.8: what the runtime services need at SetVirtualAddressMap
  EFI_LIST_ENTRY ImageHead;         // runtime images
  EFI_LIST_ENTRY EventHead;         // virtual-address-change events
  UINTN MemoryDescriptorSize;       // of the map SetVirtualAddressMap was given
  UINT32 MemoryDescriptorVersion;
  UINTN MemoryMapSize;
  EFI_MEMORY_DESCRIPTOR* MemoryMapPhysical;
  EFI_MEMORY_DESCRIPTOR* MemoryMapVirtual;
  BOOLEAN VirtualMode;  // SetVirtualAddressMap has been called
  BOOLEAN AtRuntime;    // ExitBootServices has been called
};
static_assert(sizeof(EFI_RUNTIME_ARCH_PROTOCOL) == 80 && offsetof(EFI_RUNTIME_ARCH_PROTOCOL, EventHead) == 16 &&
              offsetof(EFI_RUNTIME_ARCH_PROTOCOL, MemoryDescriptorSize) == 32 &&
              offsetof(EFI_RUNTIME_ARCH_PROTOCOL, MemoryDescriptorVersion) == 40 &&
              offsetof(EFI_RUNTIME_ARCH_PROTOCOL, MemoryMapSize) == 48 &&
              offsetof(EFI_RUNTIME_ARCH_PROTOCOL, MemoryMapPhysical) == 56 &&
              offsetof(EFI_RUNTIME_ARCH_PROTOCOL, MemoryMapVirtual) == 64 &&
              offsetof(EFI_RUNTIME_ARCH_PROTOCOL, VirtualMode) == 72 &&
              offsetof(EFI_RUNTIME_ARCH_PROTOCOL, AtRuntime) == 73);

using EFI_TIMER_NOTIFY = VOID(EFIAPI*)(UINT64 Time);  // Time: 100 ns units since the last tick
struct EFI_TIMER_ARCH_PROTOCOL;                       // 12.11: the periodic timer interrupt
struct EFI_TIMER_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* RegisterHandler)(EFI_TIMER_ARCH_PROTOCOL* This, EFI_TIMER_NOTIFY NotifyFunction);
  EFI_STATUS(EFIAPI* SetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL* This, UINT64 TimerPeriod);  // 100 ns units, 0: off
  EFI_STATUS(EFIAPI* GetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL* This, UINT64* TimerPeriod);
  EFI_STATUS(EFIAPI* GenerateSoftInterrupt)(EFI_TIMER_ARCH_PROTOCOL* This);  // the handler, now
};
static_assert(sizeof(EFI_TIMER_ARCH_PROTOCOL) == 32);

using EFI_WATCHDOG_TIMER_NOTIFY = VOID(EFIAPI*)(UINT64 Time);
struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL;  // 12.15: the watchdog SetWatchdogTimer arms
struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* RegisterHandler)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, EFI_WATCHDOG_TIMER_NOTIFY NotifyFunction);
  EFI_STATUS(EFIAPI* SetTimerPeriod)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64 TimerPeriod);  // 0: disarmed
  EFI_STATUS(EFIAPI* GetTimerPeriod)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64* TimerPeriod);
};
static_assert(sizeof(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL) == 24);

class BoardArchitecturalProtocols {
 public:
  BoardArchitecturalProtocols();
  BoardArchitecturalProtocols(const BoardArchitecturalProtocols&) = delete;
  BoardArchitecturalProtocols& operator=(const BoardArchitecturalProtocols&) = delete;

  // A new boot: every one of them installed afresh, each on a handle of its own as its own driver
  // would, in their power-on state.
  void Install(Core& core);

  EFI_TIMER_ARCH_PROTOCOL* Timer() { return &timer_.protocol; }
  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* Watchdog() { return &watchdog_.protocol; }
  EFI_METRONOME_ARCH_PROTOCOL* Metronome() { return &metronome_.protocol; }
  EFI_RUNTIME_ARCH_PROTOCOL* Runtime() { return &runtime_; }

 private:
  template <class P>
  struct Interface {
    P protocol;  // first: the caller's pointer is the interface's
    BoardArchitecturalProtocols* owner;
  };
  static EFI_STATUS EFIAPI TimerRegisterHandler(EFI_TIMER_ARCH_PROTOCOL* This, EFI_TIMER_NOTIFY notify);
  static EFI_STATUS EFIAPI TimerSetPeriod(EFI_TIMER_ARCH_PROTOCOL* This, UINT64 period);
  static EFI_STATUS EFIAPI TimerGetPeriod(EFI_TIMER_ARCH_PROTOCOL* This, UINT64* period);
  static EFI_STATUS EFIAPI TimerSoftInterrupt(EFI_TIMER_ARCH_PROTOCOL* This);
  static EFI_STATUS EFIAPI WatchdogRegisterHandler(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This,
                                                   EFI_WATCHDOG_TIMER_NOTIFY notify);
  static EFI_STATUS EFIAPI WatchdogSetPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64 period);
  static EFI_STATUS EFIAPI WatchdogGetPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64* period);
  static EFI_STATUS EFIAPI MetronomeWaitForTick(EFI_METRONOME_ARCH_PROTOCOL* This, UINT32 ticks);
  static VOID EFIAPI BdsEntry(EFI_BDS_ARCH_PROTOCOL* This);

  Core* core_ = nullptr;
  Interface<EFI_TIMER_ARCH_PROTOCOL> timer_;
  Interface<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL> watchdog_;
  Interface<EFI_METRONOME_ARCH_PROTOCOL> metronome_;
  Interface<EFI_BDS_ARCH_PROTOCOL> bds_;
  EFI_RUNTIME_ARCH_PROTOCOL runtime_{};
  EFI_TIMER_NOTIFY timerHandler_ = nullptr;
  UINT64 timerPeriod_ = 0;
  EFI_WATCHDOG_TIMER_NOTIFY watchdogHandler_ = nullptr;
  UINT64 watchdogPeriod_ = 0;
};

}  // namespace emu
