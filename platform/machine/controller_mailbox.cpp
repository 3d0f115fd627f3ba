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
  if (reg == kMailboxRegisterCommand) {
    value = command_;
  } else if (reg == kMailboxRegisterStatus) {
    value = status_;
    // A status read is what lets the firmware see the command progress.
    if ((status_ & kMailboxBusy) != 0 && !stuck_) {
      if (busyLeft_ > 0) --busyLeft_;
      if (busyLeft_ == 0) Complete();
    }
  } else if (reg >= kMailboxRegisterRequest && reg < kMailboxRegisterRequest + 16) {
    value = request_[(reg - kMailboxRegisterRequest) / 4];
  } else if (reg >= kMailboxRegisterResponse && reg < kMailboxRegisterResponse + 16) {
    value = response_[(reg - kMailboxRegisterResponse) / 4];
  } else {
    RecordUnimplementedAccess("controller mailbox", offset, width, false, 0);
  }
  return (static_cast<uint64_t>(value) >> (8 * (offset & 3))) & AllOnes(width);
}

void ControllerMailbox::MmioWrite(uint64_t offset, unsigned width, uint64_t value) {
  // The registers take whole 32-bit writes only; the status and the response are read-only.
  const uint32_t v = static_cast<uint32_t>(value);
  if (width == 4 && offset == kMailboxRegisterCommand) {
    Start(v);
  } else if (width == 4 && (offset & 3) == 0 && offset >= kMailboxRegisterRequest &&
             offset < kMailboxRegisterRequest + 16) {
    request_[(offset - kMailboxRegisterRequest) / 4] = v;
  } else {
    RecordUnimplementedAccess("controller mailbox", offset, width, true, value);
  }
}

void ControllerMailbox::Start(uint32_t command) {
  commands_.push_back({command, request_});
  command_ = command;
  const bool faulty = fault_ != MailboxFault::kNone && commands_.size() >= faultFrom_;
  stuck_ = faulty && fault_ == MailboxFault::kStaysBusy;
  failing_ = (faulty && fault_ == MailboxFault::kReportsError) || command != kMailboxCommandReadRegister;
  response_.fill(0);
  status_ = kMailboxBusy;
  busyLeft_ = busyReads_;
  if (busyLeft_ == 0 && !stuck_) Complete();
}

void ControllerMailbox::Complete() {
  if (failing_) {
    status_ = kMailboxError;
    return;
  }
  response_ = {RegisterValue(request_[0]), 0, 0, 0};
  status_ = 0;
}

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
  return dynamic_cast<ControllerMailbox*>(machine.MmioDeviceAt(kControllerMailboxBase));
}

}  // namespace emu
