#include "platform/machine/lan_controller.h"

#include <algorithm>
#include <cstring>

namespace emu {

namespace {
constexpr size_t kStoredRegisters = 0x1000;  // offsets above read 0 and drop writes
constexpr unsigned kMdicOpcodeWrite = 1;
constexpr unsigned kMdicOpcodeRead = 2;
constexpr unsigned kPhyRevisionRegister = 3;
}  // namespace

LanController::LanController(uint16_t vendorId, uint16_t deviceId, uint32_t windowBase, uint16_t revision)
    : PciFunction(vendorId, deviceId), windowBase_(windowBase), revision_(revision), registers_(kStoredRegisters) {
  SetClassCode(0x02, 0x00, 0x00);
  Set32(kPciBar0, windowBase);
  SetWritableMask(kPciBar0, 4, 0);  // the window stays where the board placed it
  // Memory decoding starts disabled, so the window reads all ones until the driver sets bit 1 of
  // the command register.
  Set16(kPciCommand, 0);
  Set16(kLanPowerControl, 0);
  ResetWindow();
}

void LanController::Reset() {
  PciFunction::Reset();
  ResetWindow();
}

// Clears the registers, PHY, progress counters and logs, but leaves the selected fault in force.
void LanController::ResetWindow() {
  std::fill(registers_.begin(), registers_.end(), 0);
  phy_.fill(0);
  busyReads_ = 0;
  pending_ = false;
  phyWasReset_ = false;
  resetReads_ = 0;
  inReset_ = false;
  transactions_.clear();
  windowReads_ = 0;
}

bool LanController::Decoding() const {
  // Needs memory space enabled (command bit 1) and power state D0 (low two bits of power control
  // zero).
  return !ReadsAllOnes() && (Get16(kPciCommand) & 0x2) != 0 && (Get16(kLanPowerControl) & 0x3) == 0;
}

uint32_t LanController::WindowRegister(uint32_t offset) const {
  uint32_t v = 0;
  if (offset + 4 <= registers_.size()) std::memcpy(&v, &registers_[offset], 4);
  return v;
}

uint32_t LanController::Read32(uint32_t offset) {
  ++windowReads_;
  if (!Decoding()) return 0xFFFFFFFFu;
  switch (offset) {
    case kLanMdic: return PollMdic();
    case kLanCtrlExt: {
      uint32_t v = WindowRegister(kLanCtrlExt);
      if (inReset_ && (v & kLanCtrlExtPhyReady) == 0 && fault_ != LanPhyFault::kResetNeverCompletes &&
          ++resetReads_ >= kResetReads) {
        v |= kLanCtrlExtPhyReady;
        phyWasReset_ = true;
        std::memcpy(&registers_[kLanCtrlExt], &v, 4);
      }
      return v;
    }
    case kLanExtConfig: {
      const uint32_t v = WindowRegister(kLanExtConfig);
      return fault_ == LanPhyFault::kNoOwnership ? (v & ~kLanSwOwnership) : v;
    }
    default: return WindowRegister(offset);
  }
}

void LanController::Write32(uint32_t offset, uint32_t value) {
  if (!Decoding() || offset + 4 > registers_.size()) return;
  if (offset == kLanMdic) {
    StartMdic(value);
    return;
  }
  if (offset == kLanCtrl) {
    const bool reset = (value & kLanCtrlPhyReset) != 0;
    // Writing the bit again while reset is already held does not restart the count.
    if (reset && !inReset_) {
      inReset_ = true;
      resetReads_ = 0;
      // Ready is dropped here so that a driver polling kLanCtrlExt sees the reset in progress.
      const uint32_t ext = WindowRegister(kLanCtrlExt) & ~kLanCtrlExtPhyReady;
      std::memcpy(&registers_[kLanCtrlExt], &ext, 4);
    } else if (!reset) {
      inReset_ = false;
    }
  }
  std::memcpy(&registers_[offset], &value, 4);
}

void LanController::StartMdic(uint32_t command) {
  transactions_.push_back({command, false});
  pending_ = true;
  busyReads_ = kDefaultBusyReads;
  // Stripping ready and error makes the register read as busy even if the driver wrote back an old
  // completed value.
  const uint32_t stored = command & ~(kLanMdicReady | kLanMdicError);
  std::memcpy(&registers_[kLanMdic], &stored, 4);
}

uint32_t LanController::PollMdic() {
  uint32_t v = WindowRegister(kLanMdic);
  if (!pending_) return v;
  if (fault_ == LanPhyFault::kNoAnswer) return v;
  if (fault_ == LanPhyFault::kAsleepUntilForced && (WindowRegister(kLanCtrlExt) & kLanCtrlExtForceSmbus) == 0) return v;
  if (busyReads_ > 0) {
    --busyReads_;
    return v;
  }
  const unsigned opcode = (v >> 26) & 3, reg = (v >> 16) & 31, phy = (v >> 21) & 31;
  uint32_t data = v & 0xFFFF;
  bool error = false;
  if (phy != 1 && phy != 2) {
    error = true;
    data = 0xFFFF;
  } else if (opcode == kMdicOpcodeWrite) {
    phy_[reg] = static_cast<uint16_t>(data);
  } else if (opcode == kMdicOpcodeRead) {
    const bool zero = (fault_ == LanPhyFault::kRevisionZeroUntilReset || fault_ == LanPhyFault::kResetNeverCompletes) &&
                      !phyWasReset_;
    data = reg == kPhyRevisionRegister ? (zero ? 0 : revision_) : phy_[reg];
  }
  v = (v & ~0xFFFFu) | data | kLanMdicReady | (error ? kLanMdicError : 0);
  std::memcpy(&registers_[kLanMdic], &v, 4);
  pending_ = false;
  transactions_.back().completed = true;
  return v;
}

uint64_t LanController::WindowDevice::MmioRead(uint64_t offset, unsigned width) {
  const uint32_t aligned = static_cast<uint32_t>(offset & ~3ull);
  const uint64_t v = lan_.Read32(aligned);
  // An 8-byte read is two register reads, low half first, and each has its own polling effects.
  if (width >= 4) return width == 8 ? (v | (static_cast<uint64_t>(lan_.Read32(aligned + 4)) << 32)) : v;
  return (v >> (8 * (offset & 3))) & AllOnes(width);
}

void LanController::WindowDevice::MmioWrite(uint64_t offset, unsigned width, uint64_t value) {
  const uint32_t aligned = static_cast<uint32_t>(offset & ~3ull);
  if (width >= 4) {
    lan_.Write32(aligned, static_cast<uint32_t>(value));
    if (width == 8) lan_.Write32(aligned + 4, static_cast<uint32_t>(value >> 32));
    return;
  }
  // A narrow write merges into the register.
  const unsigned shift = 8 * (offset & 3);
  const uint32_t mask = static_cast<uint32_t>(AllOnes(width)) << shift;
  // Merges with the stored value through WindowRegister, since Read32 would count a read and could
  // advance a poll.
  const uint32_t merged = (lan_.WindowRegister(aligned) & ~mask) | ((static_cast<uint32_t>(value) << shift) & mask);
  lan_.Write32(aligned, merged);
}

}  // namespace emu
