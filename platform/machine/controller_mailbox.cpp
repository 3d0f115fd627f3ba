#include "platform/machine/controller_mailbox.h"

#include "platform/machine/machine.h"

namespace emu {

uint32_t ControllerMailbox::RegisterValue(uint32_t offset) const {
  auto it = registers_.find(offset);
  return it != registers_.end() ? it->second : DefaultRegisterValue(offset);
}

uint64_t ControllerMailbox::MmioRead(uint64_t offset, unsigned width) {
  const uint64_t reg = offset & ~3ull;
  uint32_t value = 0;
  if (reg == kMailboxCommand) {
    value = command_;
  } else if (reg == kMailboxStatus) {
    // Taken before the countdown, so the read that completes the command still returns busy: with
    // busyLeft_ at 2, two reads show busy and the third shows the outcome.
    value = status_;
    // A status read is what lets the firmware see the command progress.
    if ((status_ & kMailboxStatusBusy) != 0 && !stuck_) {
      if (busyLeft_ > 0) --busyLeft_;
      if (busyLeft_ == 0) Complete();
    }
  } else if (reg >= kMailboxRequest && reg < kMailboxRequest + 16) {
    value = request_[(reg - kMailboxRequest) / 4];
  } else if (reg >= kMailboxResponse && reg < kMailboxResponse + 16) {
    value = response_[(reg - kMailboxResponse) / 4];
  } else {
    RecordUnimplementedAccess("controller mailbox", offset, width, false, 0);
  }
  return (static_cast<uint64_t>(value) >> (8 * (offset & 3))) & AllOnes(width);
}

void ControllerMailbox::MmioWrite(uint64_t offset, unsigned width, uint64_t value) {
  // The registers take whole 32-bit writes only; the status and the response are read-only.
  const uint32_t v = static_cast<uint32_t>(value);
  if (width == 4 && offset == kMailboxCommand) {
    Start(v);
  } else if (width == 4 && (offset & 3) == 0 && offset >= kMailboxRequest && offset < kMailboxRequest + 16) {
    request_[(offset - kMailboxRequest) / 4] = v;
  } else {
    RecordUnimplementedAccess("controller mailbox", offset, width, true, value);
  }
}

void ControllerMailbox::Start(uint32_t command) {
  commands_.push_back({command, request_});
  command_ = command;
  // The command is already in the log here, so a faultFrom_ of 3 spares the first two logged
  // commands.
  const bool faulty = fault_ != MailboxFault::kNone && commands_.size() >= faultFrom_;
  stuck_ = faulty && fault_ == MailboxFault::kStaysBusy;
  // Any command other than a register read ends in the error status, even with no fault set.
  failing_ = (faulty && fault_ == MailboxFault::kReportsError) || command != kMailboxReadRegister;
  response_.fill(0);
  status_ = kMailboxStatusBusy;
  busyLeft_ = busyReads_;
  // With no busy reads configured, the command finishes inside the write that started it.
  if (busyLeft_ == 0 && !stuck_) Complete();
}

void ControllerMailbox::Complete() {
  if (failing_) {
    status_ = kMailboxStatusError;
    return;
  }
  // The register is looked up at completion, not at the start.
  response_ = {RegisterValue(request_[0]), 0, 0, 0};
  status_ = 0;
}

// Keeps the command log and the fault settings, so the count compared with faultFrom_ carries on
// across a reset.
void ControllerMailbox::Reset() {
  request_.fill(0);
  response_.fill(0);
  command_ = 0;
  status_ = 0;
  busyLeft_ = 0;
  stuck_ = false;
  failing_ = false;
}

ControllerMailbox* ControllerMailboxOf(Machine& machine) {
  // The cast gives null if the device mapped there is of another type.
  return dynamic_cast<ControllerMailbox*>(machine.MmioDeviceAt(kControllerMailboxBase));
}

}  // namespace emu
