/*
 * Models a PCI function that answers only while its link is up and its start delay has passed.
 * ConfigWrite stores a mailbox command with the time its answer falls due, and no timer runs:
 * Status derives the done bit and reply from the clock on each read.
 */
#include "platform/machine/discrete_link_controller.h"

namespace emu {

DiscreteLinkController::DiscreteLinkController(VirtualClock& clock, uint16_t vendorId, uint16_t deviceId)
    : PciFunction(vendorId, deviceId), clock_(clock) {
  SetClassCode(0x0C, 0x80, 0x00);  // serial bus controller, other
}

bool DiscreteLinkController::Visible() const { return linkUp_ && clock_.NowNs() >= linkUpAtNs_ + startDelayNs_; }

void DiscreteLinkController::SetLinkUp(bool up) {
  // Only a change from down to up restarts the start delay; repeating "up" keeps the first time.
  if (up && !linkUp_) linkUpAtNs_ = clock_.NowNs();
  linkUp_ = up;
}

void DiscreteLinkController::Reset() {
  PciFunction::Reset();
  linkUp_ = false;
  pending_ = 0;
  commands_.clear();
  invisibleReads_ = 0;
}

uint32_t DiscreteLinkController::Status() const {
  if (pending_ == 0 || neverAnswers_ || clock_.NowNs() < answerAtNs_) return 0;
  const uint32_t reply = pending_ == kLinkCommandSecurityLevel ? level_ : 0;
  return (reply << kLinkMailboxReplyShift) | kLinkMailboxDone;
}

uint32_t DiscreteLinkController::ConfigRead(uint16_t reg, unsigned width) {
  if (!Visible()) {
    ++invisibleReads_;
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  }
  if (reg >= kLinkMailboxStatus && reg < kLinkMailboxStatus + 4) {
    const uint32_t status = mailboxAllOnes_ ? 0xFFFFFFFFu : Status();
    // Narrow reads pick bytes out of the status: with status 0x201, a one-byte read at 0x549
    // shifts by 8 and returns 2.
    const unsigned shift = 8 * (reg - kLinkMailboxStatus);
    const uint64_t mask = width >= 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1;
    return static_cast<uint32_t>((status >> shift) & mask);
  }
  return PciFunction::ConfigRead(reg, width);
}

void DiscreteLinkController::ConfigWrite(uint16_t reg, unsigned width, uint32_t value) {
  if (!Visible()) return;
  if (reg == kLinkMailboxCommand && width == 4) {
    commands_.push_back({value, clock_.NowNs()});
    // A new command replaces one still unanswered and restarts the delay.
    pending_ = value;  // 0 clears the done bit
    answerAtNs_ = clock_.NowNs() + answerDelayNs_;
    return;
  }
  PciFunction::ConfigWrite(reg, width, value);
}

}  // namespace emu
