// A block of plain registers: bytes that read back what was last written, reachable as I/O ports or
// as memory-mapped registers at any width. For hardware whose only observable behaviour is that it
// holds a value (enable and status words, presence straps, windows of a controller's registers).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/bus_device.h"

namespace emu {

struct RegisterWrite {
  uint64_t offset = 0;
  uint8_t width = 0;
  uint64_t value = 0;
  bool operator==(const RegisterWrite& other) const = default;
};

class RegisterBlock : public IoDevice, public MmioDevice {
 public:
  explicit RegisterBlock(uint64_t size);

  uint32_t PortRead(uint16_t offset, unsigned width) override;
  void PortWrite(uint16_t offset, unsigned width, uint32_t value) override;
  uint64_t MmioRead(uint64_t offset, unsigned width) override;
  void MmioWrite(uint64_t offset, unsigned width, uint64_t value) override;

  void Reset();  // back to the power-on contents

  // Host side: power-on contents (also the current ones), and the current contents.
  void SetPowerOn(uint64_t offset, unsigned width, uint64_t value);
  uint64_t Get(uint64_t offset, unsigned width) const;
  void Set(uint64_t offset, unsigned width, uint64_t value);  // current contents only
  uint64_t Size() const { return current_.size(); }

  // Writes through the bus, in order.
  const std::vector<RegisterWrite>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }

  // Knobs: every read answers all ones; writes are dropped.
  void SetAnswerAllOnes(bool on) { allOnes_ = on; }
  void SetIgnoreWrites(bool on) { ignoreWrites_ = on; }

 private:
  std::vector<uint8_t> current_;
  std::vector<uint8_t> powerOn_;
  std::vector<RegisterWrite> writes_;
  bool allOnes_ = false;
  bool ignoreWrites_ = false;
};

}  // namespace emu
