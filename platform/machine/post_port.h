// The POST code port (I/O 0x80): a latch that shows the last value written on the board's
// diagnostic display. Every write is kept with its width and virtual time, and reported to the
// machine's output log.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/machine/bus_device.h"
#include "platform/machine/output_log.h"
#include "platform/machine/virtual_clock.h"

namespace emu {

inline constexpr uint16_t kPostPort = 0x80;

struct PostCodeWrite {
  uint32_t value = 0;
  uint8_t width = 0;  // bytes
  uint64_t timeNs = 0;
  bool operator==(const PostCodeWrite& other) const = default;
};

class PostPort : public IoDevice {
 public:
  // `outputs` may be null (a port on its own, in a test).
  PostPort(const VirtualClock& clock, OutputLog* outputs);

  uint32_t PortRead(uint16_t offset, unsigned width) override;  // the latched value
  void PortWrite(uint16_t offset, unsigned width, uint32_t value) override;

  void Reset();  // latch cleared; the write log is kept

  const std::vector<PostCodeWrite>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  std::optional<uint32_t> LastCode() const;

 private:
  const VirtualClock& clock_;
  OutputLog* outputs_;
  uint32_t latch_ = 0;
  std::vector<PostCodeWrite> writes_;
};

}  // namespace emu
