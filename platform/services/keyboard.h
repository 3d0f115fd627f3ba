// An emulated keyboard: EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL with a toggle state that can be read
// (ReadKeyStrokeEx reports it even when no key is waiting) and set; a USB keyboard also carries
// EFI_USB_IO_PROTOCOL on its handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/simple_text_input_ex.h"
#include "support/uefi/usb_io.h"

namespace emu {

class Core;

class Keyboard {
 public:
  Keyboard(std::string name, bool usb, EFI_KEY_TOGGLE_STATE toggleState);
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Installs the protocols on a new handle; the state goes back to its power-on value.
  EFI_HANDLE Install(Core& core);
  EFI_HANDLE Handle() const { return handle_; }
  const std::string& Name() const { return name_; }
  bool Usb() const { return usb_; }

  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Protocol() { return &binding_.protocol; }
  static Keyboard* FromProtocol(const EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* protocol);

  EFI_KEY_TOGGLE_STATE ToggleState() const { return toggle_; }
  // Values passed to SetState, in order (refused ones too).
  const std::vector<EFI_KEY_TOGGLE_STATE>& SetStateCalls() const { return setStateCalls_; }
  // Misbehaviour: ReadKeyStrokeEx fails with EFI_DEVICE_ERROR without filling the key data;
  // SetState fails with EFI_UNSUPPORTED.
  void FailRead(bool fail) { failRead_ = fail; }
  void FailSetState(bool fail) { failSetState_ = fail; }

  EFI_STATUS ReadKeyStrokeEx(EFI_KEY_DATA* key);
  EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE* state);

 private:
  struct Binding {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL protocol;
    uint64_t signature;
    Keyboard* owner;
  };
  Binding binding_{};
  EFI_USB_IO_PROTOCOL usbIo_{};
  std::string name_;
  bool usb_;
  EFI_KEY_TOGGLE_STATE powerOnToggle_, toggle_;
  std::vector<EFI_KEY_TOGGLE_STATE> setStateCalls_;
  bool failRead_ = false, failSetState_ = false;
  EFI_HANDLE handle_ = nullptr;
};

// The emulated keyboards installed in the core, in handle order.
std::vector<Keyboard*> InstalledKeyboards(Core& core);

}  // namespace emu
