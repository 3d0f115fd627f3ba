// The two kinds of bus target a device model can be: a range of I/O ports or a range of physical
// memory-mapped addresses. The machine passes the offset from the start of the range the device
// was mapped at and the access width in bytes (1, 2, 4, and 8 for memory).
#pragma once

#include <cstdint>

namespace emu {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint32_t PortRead(uint16_t offset, unsigned width) = 0;
  virtual void PortWrite(uint16_t offset, unsigned width, uint32_t value) = 0;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t MmioRead(uint64_t offset, unsigned width) = 0;
  virtual void MmioWrite(uint64_t offset, unsigned width, uint64_t value) = 0;
};

// A device model calls this for a read or write at an offset it does not implement (a register
// it does not have, or a width it does not take): the active machine records it beside its
// record of accesses nobody claims, so a driver touching the wrong register shows as a fault.
void RecordUnimplementedAccess(const char* device, uint64_t offset, unsigned width, bool write, uint64_t value);

// All ones of an access width: what a read that nobody claims returns.
constexpr uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; }

}  // namespace emu
