// The x86-64 processor's architectural registers: MSR numbers, the MTRR memory types and bit
// fields, CR0 and CR4 bits, RFLAGS bits and the CPUID feature bits the drivers test. The drivers
// and the emulated processor both name these facts from here.
#pragma once

#include "support/uefi/base.h"

// Model-specific registers.
inline constexpr uint32_t kMsrApicBase = 0x1B;
inline constexpr uint32_t kMsrMtrrCapability = 0xFE;  // MTRRCAP, read-only
inline constexpr uint32_t kMsrMtrrPhysBase0 = 0x200;  // PHYSBASEn = 0x200 + 2n, PHYSMASKn = 0x201 + 2n
inline constexpr uint32_t kMsrMtrrFix64k00000 = 0x250;
inline constexpr uint32_t kMsrMtrrFix16k80000 = 0x258;
inline constexpr uint32_t kMsrMtrrFix16kA0000 = 0x259;
inline constexpr uint32_t kMsrMtrrFix4kC0000 = 0x268;  // through 0x26F (F8000)
inline constexpr uint32_t kMsrPat = 0x277;
inline constexpr uint32_t kMsrMtrrDefaultType = 0x2FF;  // MTRRdefType

// IA32_APIC_BASE bits.
inline constexpr uint64_t kApicBaseBsp = 1ull << 8;
inline constexpr uint64_t kApicBaseGlobalEnable = 1ull << 11;

// MTRR memory types (the type byte of PHYSBASE, of the default type and of each fixed unit), a
// family of their own: a memory attribute of the UEFI memory map is not an MTRR type.
using MtrrType = FlagWord<struct MtrrTypeFamily, uint32_t>;
static_assert(sizeof(MtrrType) == 4);
inline constexpr MtrrType kMtrrTypeUncacheable{0}, kMtrrTypeWriteCombining{1}, kMtrrTypeWriteThrough{4},
    kMtrrTypeWriteProtected{5}, kMtrrTypeWriteBack{6};

// Counts of the MTRR register file.
inline constexpr uint32_t kMtrrFixedCount = 11, kMtrrVariableMax = 32;
inline constexpr uint32_t kMtrrUnitsPerFixed = 8;  // one type byte per unit

// MTRRCAP (MSR 0xFE).
inline constexpr uint64_t kMtrrCapabilityVariableCount = 0xFF;  // VCNT
inline constexpr uint64_t kMtrrCapabilityFixedSupported = 1ull << 8;
inline constexpr uint64_t kMtrrCapabilityWriteCombining = 1ull << 10;
// MTRRdefType (MSR 0x2FF).
inline constexpr uint64_t kMtrrDefaultTypeMask = 0x7;
inline constexpr uint64_t kMtrrDefaultTypeField = 0xFF;  // the whole type byte (bits 3-7 reserved)
inline constexpr uint64_t kMtrrDefaultFixedEnable = 1ull << 10;
inline constexpr uint64_t kMtrrDefaultEnable = 1ull << 11;
// Variable pairs: PHYSBASE type byte, PHYSMASK valid bit; the address bits start at bit 12.
inline constexpr uint64_t kMtrrPhysBaseTypeMask = 0xFF;
inline constexpr uint64_t kMtrrPhysMaskValid = 1ull << 11;
// The memory below this address is typed by the fixed MTRRs.
inline constexpr uint64_t kMtrrFixedRangeEnd = 0x100000;

// CR0.
inline constexpr uint64_t kCr0ProtectionEnable = 1ull << 0, kCr0MonitorCoprocessor = 1ull << 1,
                          kCr0Emulation = 1ull << 2, kCr0ExtensionType = 1ull << 4, kCr0NumericError = 1ull << 5,
                          kCr0WriteProtect = 1ull << 16, kCr0NotWriteThrough = 1ull << 29,
                          kCr0CacheDisable = 1ull << 30, kCr0Paging = 1ull << 31;
// CR4.
inline constexpr uint64_t kCr4DebuggingExtensions = 1ull << 3, kCr4PhysicalAddressExtension = 1ull << 5,
                          kCr4MachineCheckEnable = 1ull << 6, kCr4GlobalPages = 1ull << 7, kCr4OsFxsr = 1ull << 9,
                          kCr4OsXmmExceptions = 1ull << 10;
// RFLAGS.
inline constexpr uint64_t kFlagsReservedOne = 1ull << 1;  // always reads as 1
inline constexpr uint64_t kFlagsInterruptEnable = 1ull << 9;

// CPUID.
inline constexpr uint32_t kCpuidFeatures = 1, kCpuidMaxExtendedLeaf = 0x80000000, kCpuidAddressSizes = 0x80000008;
inline constexpr uint32_t kCpuidFeatureMtrr = 1u << 12;  // leaf 1 EDX
