// The platform controller's command mailbox (memory-mapped, 32-bit registers):
//
//   0x00        command; writing a command starts it
//   0x04        status: bit 0 busy, bit 1 error
//   0x80-0x8C   request words 0-3
//   0x90-0x9C   response words 0-3
//
// A started command keeps the busy bit set for a few status reads, then completes: the response
// words hold its answer and busy clears (with the error bit set when the command failed). Command
// 0x20A0 reads the controller register whose offset is in request word 0; its value comes back in
// response word 0. Any other command fails.
//
// Knobs for misbehaviour: stay busy for ever, report an error, either from the n-th command on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/machine/bus_device.h"
#include "support/board_memory_map.h"
#include "support/controller_mailbox_registers.h"

namespace emu {

class Machine;

struct MailboxCommand {
  uint32_t command = 0;
  std::array<uint32_t, 4> request{};
  bool operator==(const MailboxCommand& other) const = default;
};

enum class MailboxFault : uint8_t {
  kNone,
  kStaysBusy,    // the busy bit never clears
  kReportsError  // completes with the error bit set and no answer
};

class ControllerMailbox : public MmioDevice {
 public:
  static constexpr unsigned kDefaultBusyReads = 2;

  uint64_t MmioRead(uint64_t offset, unsigned width) override;
  void MmioWrite(uint64_t offset, unsigned width, uint64_t value) override;

  // Registers back to power-on (idle, zero); register values, knobs and the log stay.
  void Reset();

  // The controller's registers as command 0x20A0 reports them; offsets never set answer
  // DefaultRegisterValue.
  void SetRegister(uint32_t offset, uint32_t value) { registers_[offset] = value; }
  uint32_t RegisterValue(uint32_t offset) const;
  static uint32_t DefaultRegisterValue(uint32_t offset) { return 0x50430000u | (offset & 0xFFFF); }

  // Knobs. The fault applies from the n-th command started (1 = the first) on.
  void SetFault(MailboxFault fault, std::size_t fromCommand = 1) {
    fault_ = fault;
    faultFrom_ = fromCommand;
  }
  void SetBusyReads(unsigned reads) { busyReads_ = reads; }

  // Commands started, in order.
  const std::vector<MailboxCommand>& Commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }
  uint32_t Status() const { return status_; }

 private:
  void Start(uint32_t command);
  void Complete();

  std::array<uint32_t, 4> request_{};
  std::array<uint32_t, 4> response_{};
  uint32_t command_ = 0;
  uint32_t status_ = 0;
  unsigned busyLeft_ = 0;
  bool stuck_ = false;
  bool failing_ = false;

  std::map<uint32_t, uint32_t> registers_;
  MailboxFault fault_ = MailboxFault::kNone;
  std::size_t faultFrom_ = 1;
  unsigned busyReads_ = kDefaultBusyReads;
  std::vector<MailboxCommand> commands_;
};

// The mailbox mapped in that machine, or null.
ControllerMailbox* ControllerMailboxOf(Machine& machine);

}  // namespace emu
