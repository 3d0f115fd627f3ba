// The machine's notion of time: nanoseconds since power-on, moved only by the emulation (timer
// reads, stalls, spin hints), so that every run of the same boot sees the same times.
#pragma once

#include <cstdint>

namespace emu {

class VirtualClock {
 public:
  uint64_t NowNs() const { return nowNs_; }
  void Advance(uint64_t ns) { nowNs_ = (nowNs_ + ns < nowNs_) ? UINT64_MAX : nowNs_ + ns; }

 private:
  uint64_t nowNs_ = 0;
};

}  // namespace emu
