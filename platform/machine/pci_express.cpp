/*
 * Turns memory accesses in a segment's window into configuration accesses on the function they
 * address. A window decodes the offset, then ConfigRead or ConfigWrite calls Route, which looks
 * among the attached functions first and then asks the bridges of the segment. The map owns the
 * attached functions and keeps them sorted by address, which also fixes the order in which bridges
 * are asked.
 */
#include "platform/machine/pci_express.h"

namespace emu {
namespace {

// Offset 0x1FA0B0 decodes to bus 1, device 31, function 2, register 0xB0.
PciAddress Decode(uint16_t segment, uint64_t offset, uint16_t* reg) {
  *reg = static_cast<uint16_t>(offset & 0xFFF);
  return {segment, static_cast<uint8_t>(offset >> 20), static_cast<uint8_t>((offset >> 15) & 0x1F),
          static_cast<uint8_t>((offset >> 12) & 7)};
}

}  // namespace

PciExpress::PciExpress() {
  // Each window refers back to this object. The vector does not grow after construction, so
  // references handed out by Window() stay valid.
  windows_.reserve(kEcamSegmentCount);
  for (uint16_t s = 0; s < kEcamSegmentCount; ++s) windows_.emplace_back(*this, s);
}

// The function must not be null, because the slot is dereferenced for the return value. Replacing
// an occupant destroys it, and references to it then dangle.
PciFunction& PciExpress::Attach(const PciAddress& address, std::unique_ptr<PciFunction> function) {
  auto& slot = functions_[address];
  slot = std::move(function);
  return *slot;
}

PciFunction& PciExpress::Attach(const PciAddress& address, uint16_t vendorId, uint16_t deviceId) {
  return Attach(address, std::make_unique<PciFunction>(vendorId, deviceId));
}

std::unique_ptr<PciFunction> PciExpress::Detach(const PciAddress& address) {
  auto it = functions_.find(address);
  if (it == functions_.end()) return nullptr;
  // Ownership must leave the map before the erase, which would otherwise destroy the function.
  std::unique_ptr<PciFunction> f = std::move(it->second);
  functions_.erase(it);
  return f;
}

PciFunction* PciExpress::Find(const PciAddress& address) const {
  auto it = functions_.find(address);
  return it == functions_.end() ? nullptr : it->second.get();
}

std::vector<PciAddress> PciExpress::Functions() const {
  std::vector<PciAddress> out;
  for (const auto& [address, function] : functions_) out.push_back(address);
  return out;
}

// Bus 0 is never forwarded, so an empty address there is simply absent. Elsewhere the first bridge
// in address order that claims the access wins.
PciFunction* PciExpress::Route(const PciAddress& address) const {
  if (PciFunction* f = Find(address)) return f;
  if (address.bus == 0) return nullptr;
  // Not on a bus of its own: a bridge of the segment may forward it.
  for (const auto& [at, function] : functions_)
    if (at.segment == address.segment)
      if (PciFunction* f = function->Downstream(address.bus, address.device, address.function)) return f;
  return nullptr;
}

uint32_t PciExpress::ConfigRead(const PciAddress& address, uint16_t reg, unsigned width) {
  PciFunction* f = Route(address);
  if (!f) return static_cast<uint32_t>(AllOnes(width));
  return f->ConfigRead(reg, width);
}

void PciExpress::ConfigWrite(const PciAddress& address, uint16_t reg, unsigned width, uint32_t value) {
  if (PciFunction* f = Route(address)) f->ConfigWrite(reg, width, static_cast<uint32_t>(value & AllOnes(width)));
}

// Reaches attached functions only; a bridge has to reset whatever sits behind it, as PcieRootPort
// does.
void PciExpress::Reset() {
  for (auto& [address, function] : functions_) function->Reset();
}

// Accesses that fit in one function's space go to it whole; a 64-bit access is carried as two
// 32-bit ones, low half first; an access that runs past the end of a function's space is split
// into bytes.
uint64_t PciExpress::EcamWindow::MmioRead(uint64_t offset, unsigned width) {
  uint16_t reg;
  // The end may touch the limit: 2 bytes at 0xFFE fit, 4 bytes there do not.
  if (width <= 4 && (offset & 0xFFF) + width <= kPciConfigSize) {
    PciAddress a = Decode(segment_, offset, &reg);
    return bus_.ConfigRead(a, reg, width);
  }
  if (width == 8 && (offset & 0xFFF) + 8 <= kPciConfigSize) {
    PciAddress a = Decode(segment_, offset, &reg);
    uint64_t low = bus_.ConfigRead(a, reg, 4);
    return low | (static_cast<uint64_t>(bus_.ConfigRead(a, static_cast<uint16_t>(reg + 4), 4)) << 32);
  }
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    // Each byte is decoded afresh, so 4 bytes at 0xFFE of function 0 take registers 0xFFE and
    // 0xFFF there, then 0 and 1 of function 1. The modulo wraps the end of the window to bus 0.
    PciAddress a = Decode(segment_, (offset + i) % kEcamWindowSize, &reg);
    v |= static_cast<uint64_t>(bus_.ConfigRead(a, reg, 1)) << (8 * i);
  }
  return v;
}

void PciExpress::EcamWindow::MmioWrite(uint64_t offset, unsigned width, uint64_t value) {
  uint16_t reg;
  if (width <= 4 && (offset & 0xFFF) + width <= kPciConfigSize) {
    PciAddress a = Decode(segment_, offset, &reg);
    bus_.ConfigWrite(a, reg, width, static_cast<uint32_t>(value));
    return;
  }
  if (width == 8 && (offset & 0xFFF) + 8 <= kPciConfigSize) {
    PciAddress a = Decode(segment_, offset, &reg);
    bus_.ConfigWrite(a, reg, 4, static_cast<uint32_t>(value));
    bus_.ConfigWrite(a, static_cast<uint16_t>(reg + 4), 4, static_cast<uint32_t>(value >> 32));
    return;
  }
  // Each byte becomes a separate configuration write, so a function that counts or logs its writes
  // sees several.
  for (unsigned i = 0; i < width; ++i) {
    PciAddress a = Decode(segment_, (offset + i) % kEcamWindowSize, &reg);
    bus_.ConfigWrite(a, reg, 1, static_cast<uint32_t>((value >> (8 * i)) & 0xFF));
  }
}

}  // namespace emu
