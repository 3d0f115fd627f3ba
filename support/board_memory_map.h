// The board's fixed addresses: where its chipset puts the PCI Express configuration window, the
// controller mailbox, the trace hardware, the flash window, the ACPI power-management block and
// the LAN presence strap. The drivers and the emulated machine both name these facts from here.
#pragma once

#include <stdint.h>

// PCI Express configuration space (ECAM): one 256 MiB window per segment, segment 1 right after 0.
inline constexpr uint64_t kPciExpressWindowBase = 0xC0000000;
inline constexpr uint64_t kPciExpressSegmentSize = 0x10000000;
inline constexpr uint64_t kPciExpressSegment1Base = kPciExpressWindowBase + kPciExpressSegmentSize;
inline constexpr uint64_t kPciExpressWindowSize = 2 * kPciExpressSegmentSize;  // both segments

// Platform-controller MMIO: the sideband register space, the command mailbox and the LAN strap.
inline constexpr uint64_t kSidebandBase = 0xFD000000;
inline constexpr uint64_t kControllerMailboxBase = 0xFE000000;
inline constexpr uint64_t kControllerMailboxSize = 0x100;
inline constexpr uint64_t kLanPresenceRegister = 0xFE001E44;  // bit 0: LAN disabled by strap

// Trace hardware: the enable byte earlier phases set, and the 64-byte block of this board's channel.
inline constexpr uint64_t kTraceEnableRegister = 0xFE1000E8;
inline constexpr uint64_t kTraceChannelBase = 0xFE270380;
inline constexpr uint64_t kTraceChannelSize = 0x40;

// The 16 MiB below 4 GiB: the flash window.
inline constexpr uint64_t kFlashWindowBase = 0xFF000000;
inline constexpr uint64_t kFlashWindowLength = 0x1000000;

// The 256 GiB window above the DRAM for large 64-bit BARs.
inline constexpr uint64_t kLargeWindowBase = 0x4000000000;
inline constexpr uint64_t kLargeWindowLength = 0x4000000000;

// ACPI power-management I/O block.
inline constexpr uint16_t kAcpiPmBase = 0x1800;
inline constexpr uint16_t kAcpiPm1StatusPort = kAcpiPmBase + 0x00;   // 16-bit status, 16-bit enable at +2
inline constexpr uint16_t kAcpiPm1ControlPort = kAcpiPmBase + 0x04;  // 32-bit
inline constexpr uint16_t kAcpiPmTimerPort = kAcpiPmBase + 0x08;
inline constexpr uint16_t kAcpiSmiEnablePort = kAcpiPmBase + 0x30;  // 32-bit
