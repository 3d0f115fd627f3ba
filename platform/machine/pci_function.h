// One PCI function: 4 KiB of configuration space.
//
// The plain model holds what is written, except in read-only bytes: the vendor and device IDs,
// the revision ID and class code, and the header type are read-only by default; SetWritableMask
// changes which bits software may write. A device model that needs behaviour (a mailbox, a BAR
// that reports its size, registers that clear on write) derives from this class and overrides
// ConfigRead / ConfigWrite, keeping the plain storage through LoadConfig / StoreConfig.
//
// Host-side Set* calls define the power-on contents (they also change the current contents);
// Reset() restores them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace emu {

inline constexpr size_t kPciConfigSize = 4096;

inline constexpr uint16_t kPciVendorId = 0x00;
inline constexpr uint16_t kPciDeviceId = 0x02;
inline constexpr uint16_t kPciCommand = 0x04;
inline constexpr uint16_t kPciStatus = 0x06;
inline constexpr uint16_t kPciRevisionId = 0x08;
inline constexpr uint16_t kPciClassCode = 0x09;  // programming interface, subclass, base class
inline constexpr uint16_t kPciHeaderType = 0x0E;
inline constexpr uint16_t kPciBar0 = 0x10;
inline constexpr uint16_t kPciSubsystemVendorId = 0x2C;
inline constexpr uint16_t kPciCapabilitiesPointer = 0x34;

class PciFunction {
 public:
  PciFunction(uint16_t vendorId, uint16_t deviceId);
  virtual ~PciFunction() = default;
  PciFunction(const PciFunction&) = delete;
  PciFunction& operator=(const PciFunction&) = delete;

  // A configuration access of 1, 2 or 4 bytes at `reg`, reg + width <= 4096.
  virtual uint32_t ConfigRead(uint16_t reg, unsigned width);
  virtual void ConfigWrite(uint16_t reg, unsigned width, uint32_t value);
  // Back to the power-on contents.
  virtual void Reset();
  // A bridge: the function it forwards a configuration access of (bus, device, function) to,
  // by its secondary and subordinate bus numbers; null when the access is not for its side.
  virtual PciFunction* Downstream(uint8_t /*bus*/, uint8_t /*device*/, uint8_t /*function*/) { return nullptr; }

  // Host side: power-on contents.
  void Set8(uint16_t reg, uint8_t value) { Define(reg, 1, value); }
  void Set16(uint16_t reg, uint16_t value) { Define(reg, 2, value); }
  void Set32(uint16_t reg, uint32_t value) { Define(reg, 4, value); }
  void SetClassCode(uint8_t baseClass, uint8_t subClass, uint8_t programmingInterface);
  void SetHeaderType(uint8_t headerType) { Set8(kPciHeaderType, headerType); }
  // Host side: current contents, without side effects.
  uint8_t Get8(uint16_t reg) const { return static_cast<uint8_t>(LoadConfig(reg, 1)); }
  uint16_t Get16(uint16_t reg) const { return static_cast<uint16_t>(LoadConfig(reg, 2)); }
  uint32_t Get32(uint16_t reg) const { return LoadConfig(reg, 4); }
  uint16_t VendorId() const { return Get16(kPciVendorId); }
  uint16_t DeviceId() const { return Get16(kPciDeviceId); }

  // Which bits software may change, little-endian over `width` bytes at `reg`.
  void SetWritableMask(uint16_t reg, unsigned width, uint32_t mask);

  // Knob: the function reads all ones (powered down, or gone from the bus) and drops writes.
  void SetReadsAllOnes(bool on) { allOnes_ = on; }
  bool ReadsAllOnes() const { return allOnes_; }

  uint64_t ReadCount() const { return reads_; }
  uint64_t WriteCount() const { return writes_; }

 protected:
  // The plain storage: reads the current bytes; writes only the writable bits.
  uint32_t LoadConfig(uint16_t reg, unsigned width) const;
  void StoreConfig(uint16_t reg, unsigned width, uint32_t value);

 private:
  void Define(uint16_t reg, unsigned width, uint32_t value);

  std::array<uint8_t, kPciConfigSize> config_{};
  std::array<uint8_t, kPciConfigSize> powerOn_{};
  std::array<uint8_t, kPciConfigSize> writable_{};
  bool allOnes_ = false;
  uint64_t reads_ = 0;
  uint64_t writes_ = 0;
};

}  // namespace emu
