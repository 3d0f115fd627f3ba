#include "platform/machine/pci_function.h"

namespace emu {

PciFunction::PciFunction(uint16_t vendorId, uint16_t deviceId) {
  writable_.fill(0xFF);
  SetWritableMask(kPciVendorId, 4, 0);    // vendor and device IDs
  SetWritableMask(kPciRevisionId, 4, 0);  // revision ID and class code
  SetWritableMask(kPciHeaderType, 1, 0);
  Set16(kPciVendorId, vendorId);
  Set16(kPciDeviceId, deviceId);
}

uint32_t PciFunction::LoadConfig(uint16_t reg, unsigned width) const {
  uint32_t v = 0;
  // Bytes past the end of the space read 0xFF.
  for (unsigned i = 0; i < width && i < 4; ++i)
    v |= static_cast<uint32_t>(reg + i < kPciConfigSize ? config_[reg + i] : 0xFF) << (8 * i);
  return v;
}

void PciFunction::StoreConfig(uint16_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && i < 4 && reg + i < kPciConfigSize; ++i) {
    const uint8_t mask = writable_[reg + i];
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    // With an old byte of 0xA5, mask 0x0F and written byte 0x3C, the result is 0xAC.
    config_[reg + i] = static_cast<uint8_t>((config_[reg + i] & ~mask) | (byte & mask));
  }
}

uint32_t PciFunction::ConfigRead(uint16_t reg, unsigned width) {
  ++reads_;
  // Width 4 needs its own case because shifting a 32-bit value by 32 is undefined.
  if (allOnes_) return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  return LoadConfig(reg, width);
}

void PciFunction::ConfigWrite(uint16_t reg, unsigned width, uint32_t value) {
  ++writes_;
  if (allOnes_) return;
  StoreConfig(reg, width, value);
}

// Masks, access counts and the all-ones knob survive a reset.
void PciFunction::Reset() { config_ = powerOn_; }

void PciFunction::Define(uint16_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && reg + i < kPciConfigSize; ++i) {
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    config_[reg + i] = powerOn_[reg + i] = byte;
  }
}

void PciFunction::SetClassCode(uint8_t baseClass, uint8_t subClass, uint8_t programmingInterface) {
  Set8(kPciClassCode, programmingInterface);
  Set8(kPciClassCode + 1, subClass);
  Set8(kPciClassCode + 2, baseClass);
}

void PciFunction::SetWritableMask(uint16_t reg, unsigned width, uint32_t mask) {
  for (unsigned i = 0; i < width && i < 4 && reg + i < kPciConfigSize; ++i)
    writable_[reg + i] = static_cast<uint8_t>(mask >> (8 * i));
}

}  // namespace emu
