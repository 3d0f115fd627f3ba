// EFI_CPU_ARCH_PROTOCOL (PI, DXE architectural protocols): the boot processor's caches,
// interrupts, timers and memory cacheability.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/memory.h"

inline constexpr EFI_GUID EFI_CPU_ARCH_PROTOCOL_GUID = Guid("26baccb1-6f42-11d4-bce7-0080c73c8881");

enum EFI_CPU_FLUSH_TYPE : UINT32 {
  EfiCpuFlushTypeWriteBackInvalidate = 0,
  EfiCpuFlushTypeWriteBack = 1,
  EfiCpuFlushTypeInvalidate = 2,
  EfiCpuMaxFlushType = 3,
};
static_assert(sizeof(EFI_CPU_FLUSH_TYPE) == 4);

enum EFI_CPU_INIT_TYPE : UINT32 {
  EfiCpuInit = 0,
  EfiCpuMaxInitType = 1,
};
static_assert(sizeof(EFI_CPU_INIT_TYPE) == 4);

using EFI_EXCEPTION_TYPE = INTN;
// The handler receives the exception type and the processor's saved context.
using EFI_CPU_INTERRUPT_HANDLER = VOID(EFIAPI*)(EFI_EXCEPTION_TYPE InterruptType, VOID* SystemContext);

struct EFI_CPU_ARCH_PROTOCOL;

using EFI_CPU_FLUSH_DATA_CACHE = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS Start,
                                                     UINT64 Length, EFI_CPU_FLUSH_TYPE FlushType);
using EFI_CPU_ENABLE_INTERRUPT = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This);
using EFI_CPU_DISABLE_INTERRUPT = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This);
using EFI_CPU_GET_INTERRUPT_STATE = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This, BOOLEAN* State);
using EFI_CPU_INIT = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This, EFI_CPU_INIT_TYPE InitType);
using EFI_CPU_REGISTER_INTERRUPT_HANDLER = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This,
                                                               EFI_EXCEPTION_TYPE InterruptType,
                                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);
using EFI_CPU_GET_TIMER_VALUE = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This, UINT32 TimerIndex, UINT64* TimerValue,
                                                    UINT64* TimerPeriod);
// Sets the cacheability (EFI_MEMORY_UC, WC, WT, WB, ...) of [BaseAddress, BaseAddress + Length).
using EFI_CPU_SET_MEMORY_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                                          UINT64 Length, EFI_MEMORY_ATTRIBUTES Attributes);

struct EFI_CPU_ARCH_PROTOCOL {
  EFI_CPU_FLUSH_DATA_CACHE FlushDataCache;                      // flushes a range of the data cache
  EFI_CPU_ENABLE_INTERRUPT EnableInterrupt;                     // STI
  EFI_CPU_DISABLE_INTERRUPT DisableInterrupt;                   // CLI
  EFI_CPU_GET_INTERRUPT_STATE GetInterruptState;                // IF
  EFI_CPU_INIT Init;                                            // INIT of the processor
  EFI_CPU_REGISTER_INTERRUPT_HANDLER RegisterInterruptHandler;  // installs an interrupt handler
  EFI_CPU_GET_TIMER_VALUE GetTimerValue;                        // reads a processor timer
  EFI_CPU_SET_MEMORY_ATTRIBUTES SetMemoryAttributes;            // cacheability of a range
  UINT32 NumberOfTimers;                                        // timers GetTimerValue knows
  UINT32 DmaBufferAlignment;                                    // alignment DMA buffers need
};
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72 && offsetof(EFI_CPU_ARCH_PROTOCOL, SetMemoryAttributes) == 56 &&
              offsetof(EFI_CPU_ARCH_PROTOCOL, NumberOfTimers) == 64 &&
              offsetof(EFI_CPU_ARCH_PROTOCOL, DmaBufferAlignment) == 68);
