#include "platform/machine/pcie_root_port.h"

namespace emu {

PcieRootPort::PcieRootPort(VirtualClock& clock, uint16_t vendorId, uint16_t deviceId, bool processorPort)
    : PciFunction(vendorId, deviceId), clock_(clock), processorPort_(processorPort) {
  SetClassCode(0x06, 0x04, 0x00);  // PCI-to-PCI bridge
  SetHeaderType(0x01);
}

DiscreteLinkController& PcieRootPort::SetDevice(std::unique_ptr<DiscreteLinkController> device) {
  device_ = std::move(device);
  // A new device learns the current link state at once. It must not be null, since it is
  // dereferenced below.
  FollowLink();
  return *device_;
}

void PcieRootPort::SetBusNumbers(uint8_t secondary, uint8_t subordinate) {
  Set8(kBridgeSecondaryBus, secondary);
  Set8(kBridgeSubordinateBus, subordinate);
}

void PcieRootPort::SetLinkDisabled(bool disabled) {
  // For a port that is not a processor port the request is ignored and the enabling branch runs.
  // Set8 also changes the power-on bytes, so Reset returns to the state chosen here.
  disabledAtPowerOn_ = disabled && processorPort_;
  const uint8_t link = Get8(kRootPortLinkControl), c20 = Get8(kRootPortVendorControl),
                c38 = Get8(kRootPortVendorControl2), enable = Get8(kRootPortLinkEnable);
  if (disabledAtPowerOn_) {
    Set8(kRootPortLinkControl, link | kLinkControlDisable);
    Set8(kRootPortVendorControl, c20 | 0x30);
    Set8(kRootPortVendorControl2, c38 | 0x08);
    Set8(kRootPortLinkEnable, enable & ~0x02);
  } else {
    Set8(kRootPortLinkControl, link & ~kLinkControlDisable);
    Set8(kRootPortVendorControl, c20 & ~0x30);
    Set8(kRootPortVendorControl2, c38 & ~0x08);
    Set8(kRootPortLinkEnable, enable | 0x02);
  }
  trainingStarted_ = false;
  FollowLink();
}

void PcieRootPort::Reset() {
  // Registers come back first, because FollowLink at the end derives the link state from them.
  PciFunction::Reset();
  trainingStarted_ = false;
  writes_.clear();
  if (device_) device_->Reset();
  FollowLink();
}

bool PcieRootPort::LinkEnabled() const {
  if (!processorPort_) return true;
  return (Get8(kRootPortLinkControl) & kLinkControlDisable) == 0 && (Get8(kRootPortLinkEnable) & 0x02) != 0;
}

bool PcieRootPort::Training() const {
  if (!trainingStarted_) return false;
  // Training that starts at 10 ms with the default 4 ms ends when the clock reads 14 ms.
  return neverTrains_ || clock_.NowNs() < trainedAtNs_;
}

// A link not disabled at power-on is up whenever it is enabled, without training, even after
// software turned it off and on again.
bool PcieRootPort::LinkUp() const {
  if (!LinkEnabled()) return false;
  // A link that was never disabled came up before the drivers ran.
  return !trainingStarted_ ? !disabledAtPowerOn_ : !Training();
}

void PcieRootPort::FollowLink() {
  // The flag keeps later calls from moving the deadline. Disabling the link clears it, so the next
  // enable trains from the start.
  if (processorPort_ && disabledAtPowerOn_ && LinkEnabled() && !trainingStarted_) {
    trainingStarted_ = true;
    trainedAtNs_ = clock_.NowNs() + trainingNs_;
  }
  if (!LinkEnabled()) trainingStarted_ = false;
  if (device_) device_->SetLinkUp(LinkUp());
}

uint32_t PcieRootPort::ConfigRead(uint16_t reg, unsigned width) {
  FollowLink();
  uint32_t value = PciFunction::ConfigRead(reg, width);
  if (ReadsAllOnes()) return value;
  // The training bit is the port's live state.
  if (reg <= kRootPortLinkTraining && kRootPortLinkTraining < reg + width) {
    const unsigned shift = 8 * (kRootPortLinkTraining - reg);
    value = (value & ~(uint32_t{kLinkTrainingActive} << shift)) |
            ((Training() ? uint32_t{kLinkTrainingActive} : 0u) << shift);
  }
  return value;
}

void PcieRootPort::ConfigWrite(uint16_t reg, unsigned width, uint32_t value) {
  const uint32_t before = LoadConfig(reg, width);
  PciFunction::ConfigWrite(reg, width, value);
  // The value after the write is read back from storage, so read-only bits, or a write dropped by
  // the all-ones knob, show as unchanged.
  writes_.push_back({reg, static_cast<uint8_t>(width), before, LoadConfig(reg, width), clock_.NowNs()});
  FollowLink();
}

PciFunction* PcieRootPort::Downstream(uint8_t bus, uint8_t device, uint8_t function) {
  const uint8_t secondary = Get8(kBridgeSecondaryBus);
  // Only the secondary bus itself matches; the subordinate number plays no part. Link state is not
  // tested here but handed to the device by FollowLink.
  if (!device_ || secondary == 0 || bus != secondary || device != 0 || function != 0) return nullptr;
  FollowLink();
  return device_.get();
}

}  // namespace emu
