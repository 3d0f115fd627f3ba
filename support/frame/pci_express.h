// Reads of PCI Express configuration space through the memory-mapped windows.
#pragma once

#include "support/uefi/base.h"
#include "support/board_memory_map.h"

inline constexpr UINT64 kPciExpressSegment1Bit = 1ull << 32;

// Configuration address: bus << 20 | device << 15 | function << 12 | register, plus 2^32 for segment 1.
constexpr UINT64 PciExpressAddress(UINT64 segment, UINT64 bus, UINT64 device, UINT64 function, UINT64 reg) {
  return (segment << 32) | (bus << 20) | (device << 15) | (function << 12) | reg;
}

// Copies `size` bytes into `buffer` with naturally aligned accesses; a null buffer reads nothing
// and returns 0. Returns the size read.
UINTN ReadPciExpressBuffer(UINT64 address, UINTN size, void* buffer);
