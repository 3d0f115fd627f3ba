// A discrete link controller: function 0 of the device behind a PCI Express root port, with a
// configuration-space mailbox. A command written to register 0x54C is answered in register 0x548
// after a while: bit 0 (done) set and the reply byte in bits 8-15; command 0x13 is answered with
// the controller's security level, any other non-zero command with 0; writing 0 clears the done
// bit. The controller is reachable only while its link is up (the root port says so) and, after
// the link comes up, only once it has finished its own start (it reads all ones until then).
//
// Knobs: the security level, a mailbox that never answers, a mailbox that reads all ones, the
// answer delay, the start-up delay.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/pci_function.h"
#include "platform/machine/virtual_clock.h"
#include "support/link_controller_registers.h"

namespace emu {

struct LinkMailboxCommand {
  uint32_t command = 0;
  uint64_t timeNs = 0;
};

class DiscreteLinkController : public PciFunction {
 public:
  DiscreteLinkController(VirtualClock& clock, uint16_t vendorId, uint16_t deviceId);

  uint32_t ConfigRead(uint16_t reg, unsigned width) override;
  void ConfigWrite(uint16_t reg, unsigned width, uint32_t value) override;
  void Reset() override;

  // The root port's link to it went up or down.
  void SetLinkUp(bool up);
  bool LinkUp() const { return linkUp_; }
  // Reachable now: the link is up and the start-up delay since has passed.
  bool Visible() const;

  void SetSecurityLevel(uint8_t level) { level_ = level; }
  uint8_t SecurityLevel() const { return level_; }
  void SetNeverAnswers(bool on) { neverAnswers_ = on; }
  void SetMailboxAllOnes(bool on) { mailboxAllOnes_ = on; }
  void SetAnswerDelayMicroseconds(uint64_t us) { answerDelayNs_ = us * 1000; }
  void SetStartDelayMicroseconds(uint64_t us) { startDelayNs_ = us * 1000; }

  // Commands written to the mailbox, in order; reads of the device while it was not reachable.
  const std::vector<LinkMailboxCommand>& Commands() const { return commands_; }
  uint64_t InvisibleReads() const { return invisibleReads_; }

 private:
  uint32_t Status() const;

  VirtualClock& clock_;
  bool linkUp_ = false;
  uint64_t linkUpAtNs_ = 0;
  uint8_t level_ = 0;
  bool neverAnswers_ = false, mailboxAllOnes_ = false;
  uint64_t answerDelayNs_ = 3000000;  // 3 ms
  uint64_t startDelayNs_ = 0;
  // The command being answered, and when its answer is ready.
  uint32_t pending_ = 0;
  uint64_t answerAtNs_ = 0;
  std::vector<LinkMailboxCommand> commands_;
  uint64_t invisibleReads_ = 0;
};

}  // namespace emu
