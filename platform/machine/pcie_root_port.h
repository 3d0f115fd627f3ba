// A PCI Express root port (type 1 header) with one device behind it. Configuration accesses for
// its secondary bus number reach the device (function 0 only), while the secondary number is not
// 0 and the link is up. A root port of the processor can have its link disabled by an earlier
// phase: link-control byte 0xB0 bit 4 set, with the port's vendor bits 0xC20 bits 4-5 and 0xC38
// bit 3 set; the link trains once 0xB0 bit 4 is clear and 0x508 bit 1 set, and byte 0x11A bit 1
// reads 1 while it trains. A root port of the platform controller has its link up.
//
// Every write through the bus is recorded with the register's value before and after, so that a
// test can check what was changed and whether it was undone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/machine/discrete_link_controller.h"
#include "platform/machine/pci_function.h"
#include "platform/machine/virtual_clock.h"

namespace emu {

struct RootPortWrite {
  uint16_t reg = 0;
  uint8_t width = 0;
  uint32_t before = 0, after = 0;  // the register's value around the write
  uint64_t timeNs = 0;
};

class PcieRootPort : public PciFunction {
 public:
  PcieRootPort(VirtualClock& clock, uint16_t vendorId, uint16_t deviceId, bool processorPort);

  uint32_t ConfigRead(uint16_t reg, unsigned width) override;
  void ConfigWrite(uint16_t reg, unsigned width, uint32_t value) override;
  void Reset() override;
  PciFunction* Downstream(uint8_t bus, uint8_t device, uint8_t function) override;

  // Host side, power-on state: the device behind the port (owned), the bus numbers, a disabled
  // link (processor ports), how long training takes, a link that never trains.
  DiscreteLinkController& SetDevice(std::unique_ptr<DiscreteLinkController> device);
  DiscreteLinkController* Device() { return device_.get(); }
  void SetBusNumbers(uint8_t secondary, uint8_t subordinate);
  void SetLinkDisabled(bool disabled);
  void SetTrainingMicroseconds(uint64_t us) { trainingNs_ = us * 1000; }
  void SetNeverTrains(bool on) { neverTrains_ = on; }

  bool ProcessorPort() const { return processorPort_; }
  bool LinkUp() const;
  uint8_t SecondaryBus() const { return Get8(kBridgeSecondaryBus); }
  uint8_t SubordinateBus() const { return Get8(kBridgeSubordinateBus); }
  const std::vector<RootPortWrite>& Writes() const { return writes_; }

 private:
  bool LinkEnabled() const;
  bool Training() const;
  void FollowLink();

  VirtualClock& clock_;
  bool processorPort_;
  std::unique_ptr<DiscreteLinkController> device_;
  bool disabledAtPowerOn_ = false;
  uint64_t trainingNs_ = 4000000;  // 4 ms
  bool neverTrains_ = false;
  bool trainingStarted_ = false;
  uint64_t trainedAtNs_ = 0;
  std::vector<RootPortWrite> writes_;
};

}  // namespace emu
