// The console input of the system table: EFI_SIMPLE_TEXT_INPUT_PROTOCOL fed by a key script, the
// way a keyboard behind a console driver is. The console driver's timer notification (periodic,
// every 20 ms, at TPL_NOTIFY, above the TPL_CALLBACK of most callers) takes the next key of the
// script into the keyboard buffer; WaitForKey (EVT_NOTIFY_WAIT, TPL_NOTIFY) is signalled while a
// key is buffered; ReadKeyStroke takes it out. The user starts typing once something reads the
// console: keys come only after the first check of WaitForKey or the first ReadKeyStroke.
//
// Time: a check of WaitForKey that finds no key is one turn of a busy poll, 10 us of virtual
// time (the machine's clock and the core's timers move by that, so the timer notification comes
// round). A key arriving is a device interrupt; a script that has run out leaves the poll with
// nothing to wait for, and the machine's dead-loop detection ends the boot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/simple_text_input.h"

namespace emu {

class Core;
class Machine;

struct ConsoleKey {
  uint16_t scanCode = 0;
  char16_t unicodeChar = 0;
  bool operator==(const ConsoleKey&) const = default;
};

class ConsoleInput {
 public:
  static constexpr uint64_t kKeyboardPeriod100ns = 200000;  // 20 ms
  static constexpr uint64_t kPollNs = 10000;                // one busy-poll turn

  ConsoleInput();
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // A new boot: the script from its start, nothing buffered; the protocol installed on a new
  // handle with its events, and made the system table's ConIn.
  void Install(Core& core, Machine& machine, std::vector<ConsoleKey> script);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol() { return &interface_.protocol; }

  // Keys delivered to the buffer and keys read, in order; checks of WaitForKey.
  const std::vector<ConsoleKey>& Delivered() const { return delivered_; }
  const std::vector<ConsoleKey>& Read() const { return read_; }
  uint64_t Polls() const { return polls_; }
  bool ScriptEnded() const { return next_ >= script_.size(); }

 private:
  struct Interface {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol;  // first: the pointer drivers hold is the interface's
    ConsoleInput* owner;
  };
  static ConsoleInput* OwnerOf(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This);
  static EFI_STATUS EFIAPI ResetThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN extended);
  static EFI_STATUS EFIAPI ReadKeyStrokeThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* key);
  static VOID EFIAPI WaitForKeyNotify(EFI_EVENT event, VOID* context);
  static VOID EFIAPI KeyboardTimerNotify(EFI_EVENT event, VOID* context);

  Interface interface_;
  Core* core_ = nullptr;
  Machine* machine_ = nullptr;
  EFI_EVENT timer_ = nullptr;
  std::vector<ConsoleKey> script_;
  size_t next_ = 0;
  bool reading_ = false;
  bool buffered_ = false;
  ConsoleKey buffer_;
  std::vector<ConsoleKey> delivered_, read_;
  uint64_t polls_ = 0;
};

}  // namespace emu
