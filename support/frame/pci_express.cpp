/*
 * Splits a configuration-space read into byte, word and dword accesses and stores the results
 * unaligned into the buffer.
 */
#include "support/frame/pci_express.h"

#include "support/frame/memory_primitives.h"
#include "support/hw.h"

static UINT64 PciExpressMemoryAddress(UINT64 address) {
  // The mask drops the segment bit, which the next line turns into a window offset instead.
  UINT64 mmio = kPciExpressWindowBase + (address & 0xFFFFFFFF);
  if (address & kPciExpressSegment1Bit) mmio += kPciExpressSegmentSize;
  return mmio;
}

UINTN ReadPciExpressBuffer(UINT64 address, UINTN size, void* buffer) {
  if (buffer == nullptr) return 0;
  UINT8* out = static_cast<UINT8*>(buffer);
  UINTN remaining = size;
  // Address 1, size 8: a byte at 1, a word at 2, a dword at 4, then a byte at 8.
  if (remaining >= 1 && (address & 1)) {
    *out = MmioRead8(PciExpressMemoryAddress(address));
    address += 1, out += 1, remaining -= 1;
  }
  if (remaining >= 2 && (address & 2)) {
    WriteUnaligned16(out, MmioRead16(PciExpressMemoryAddress(address)));
    address += 2, out += 2, remaining -= 2;
  }
  while (remaining >= 4) {
    WriteUnaligned32(out, MmioRead32(PciExpressMemoryAddress(address)));
    address += 4, out += 4, remaining -= 4;
  }
  if (remaining >= 2) {
    WriteUnaligned16(out, MmioRead16(PciExpressMemoryAddress(address)));
    address += 2, out += 2, remaining -= 2;
  }
  if (remaining >= 1) *out = MmioRead8(PciExpressMemoryAddress(address));
  return size;
}
