// PCI Express configuration space through the enhanced configuration access mechanism: one
// 256 MiB memory window per segment (0xC0000000 for segment 0, 0xD0000000 for segment 1), in which
// the function's registers lie at bus << 20 | device << 15 | function << 12 | register.
// Functions are attached at (segment, bus, device, function), or sit behind a bridge that
// forwards the buses between its secondary and subordinate numbers; a read of an absent function
// returns all ones and a write to it goes nowhere, as on a real bus.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/machine/bus_device.h"
#include "platform/machine/pci_function.h"

namespace emu {

inline constexpr uint64_t kEcamSegment0Base = 0xC0000000;
inline constexpr uint64_t kEcamSegment1Base = 0xD0000000;
inline constexpr uint64_t kEcamWindowSize = 0x10000000;  // 256 buses
inline constexpr uint16_t kEcamSegmentCount = 2;

struct PciAddress {
  uint16_t segment = 0;
  uint8_t bus = 0;
  uint8_t device = 0;    // 0-31
  uint8_t function = 0;  // 0-7
  auto operator<=>(const PciAddress& other) const = default;
};

// The offset of a function's register within its segment's window.
constexpr uint64_t EcamOffset(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg) {
  return (static_cast<uint64_t>(bus) << 20) | (static_cast<uint64_t>(device & 0x1F) << 15) |
         (static_cast<uint64_t>(function & 7) << 12) | (reg & 0xFFF);
}

class PciExpress {
 public:
  PciExpress();
  PciExpress(const PciExpress&) = delete;
  PciExpress& operator=(const PciExpress&) = delete;

  // Attaching at an occupied address replaces the function there.
  PciFunction& Attach(const PciAddress& address, std::unique_ptr<PciFunction> function);
  PciFunction& Attach(const PciAddress& address, uint16_t vendorId, uint16_t deviceId);
  std::unique_ptr<PciFunction> Detach(const PciAddress& address);
  PciFunction* Find(const PciAddress& address) const;
  // The function a configuration access reaches: the one attached there, else one that a bridge
  // of the segment forwards the address to (PciFunction::Downstream), else null.
  PciFunction* Route(const PciAddress& address) const;
  std::vector<PciAddress> Functions() const;  // attached addresses, in order

  // A configuration access (1, 2 or 4 bytes) as the bus carries it.
  uint32_t ConfigRead(const PciAddress& address, uint16_t reg, unsigned width);
  void ConfigWrite(const PciAddress& address, uint16_t reg, unsigned width, uint32_t value);

  // The memory window of a segment, for the machine to map.
  MmioDevice& Window(uint16_t segment) { return windows_.at(segment); }

  void Reset();  // every attached function back to its power-on contents

 private:
  class EcamWindow : public MmioDevice {
   public:
    EcamWindow(PciExpress& bus, uint16_t segment) : bus_(bus), segment_(segment) {}
    uint64_t MmioRead(uint64_t offset, unsigned width) override;
    void MmioWrite(uint64_t offset, unsigned width, uint64_t value) override;

   private:
    PciExpress& bus_;
    uint16_t segment_;
  };

  std::map<PciAddress, std::unique_ptr<PciFunction>> functions_;
  std::vector<EcamWindow> windows_;
};

}  // namespace emu
