// The hardware seam. Every I/O port, memory-mapped register, MSR, CPUID, control-register, cache
// and interrupt-flag access of driver code goes through these functions. The images implement
// them with inline assembly (support/arch/x64/); on the host the emulated machine implements them
// and routes each access to the device model at that address on the current emulated CPU.
#pragma once

#include <stdint.h>

#if defined(DXE_FIRMWARE_IMAGE)
#define HW_API
#else
// Resolved from the executable that hosts the emulated machine, also from inside a module.
#define HW_API __attribute__((visibility("default")))
#endif

extern "C" {

// I/O ports.
HW_API uint8_t IoRead8(uint16_t port);
HW_API uint16_t IoRead16(uint16_t port);
HW_API uint32_t IoRead32(uint16_t port);
HW_API void IoWrite8(uint16_t port, uint8_t value);
HW_API void IoWrite16(uint16_t port, uint16_t value);
HW_API void IoWrite32(uint16_t port, uint32_t value);

// Memory-mapped device registers (physical addresses).
HW_API uint8_t MmioRead8(uint64_t address);
HW_API uint16_t MmioRead16(uint64_t address);
HW_API uint32_t MmioRead32(uint64_t address);
HW_API uint64_t MmioRead64(uint64_t address);
HW_API void MmioWrite8(uint64_t address, uint8_t value);
HW_API void MmioWrite16(uint64_t address, uint16_t value);
HW_API void MmioWrite32(uint64_t address, uint32_t value);
HW_API void MmioWrite64(uint64_t address, uint64_t value);

// Model-specific registers.
HW_API uint64_t ReadMsr(uint32_t index);
HW_API void WriteMsr(uint32_t index, uint64_t value);

// CPUID; a null output pointer is skipped.
HW_API void ReadCpuidEx(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

// Control registers and flags.
HW_API uint64_t ReadCr0(void);
HW_API void WriteCr0(uint64_t value);
HW_API uint64_t ReadCr3(void);
HW_API void WriteCr3(uint64_t value);
HW_API uint64_t ReadCr4(void);
HW_API void WriteCr4(uint64_t value);
HW_API uint64_t ReadFlags(void);  // RFLAGS; IF is bit 9
HW_API void InterruptsOn(void);   // STI
HW_API void InterruptsOff(void);  // CLI

// Caches, time and spin loops.
HW_API void WriteBackInvalidateCaches(void);  // WBINVD
HW_API uint64_t ReadTsc(void);
HW_API void SpinPause(void);  // PAUSE
}

#include "support/processor_registers.h"

inline void ReadCpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  ReadCpuidEx(leaf, 0, eax, ebx, ecx, edx);
}
