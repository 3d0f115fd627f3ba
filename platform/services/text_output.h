// An emulated text console: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL with a list of text modes, a current
// mode and attribute, and the text written to it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/uefi/simple_text_output.h"

namespace emu {

struct TextResolution {
  uint32_t columns, rows;
};
// One SetMode or SetAttribute call.
struct TextOutputCall {
  std::string member;  // "SetMode" or "SetAttribute"
  UINTN value;
  EFI_STATUS status;
};

class TextOutput {
 public:
  TextOutput(std::vector<TextResolution> modes, int32_t current, int32_t attribute);
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &binding_.protocol; }
  static TextOutput* FromProtocol(const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* protocol);

  void Reset();  // power-on mode and attribute, nothing written, no calls
  int32_t CurrentMode() const { return mode_.Mode; }
  int32_t Attribute() const { return mode_.Attribute; }
  const std::vector<TextResolution>& Modes() const { return modes_; }
  const std::vector<TextOutputCall>& Calls() const { return calls_; }
  const std::u16string& Written() const { return written_; }
  // Misbehaviour: SetMode of this mode, or SetAttribute, fails with EFI_DEVICE_ERROR.
  void FailSetMode(uint32_t mode) { failSet_.insert(mode); }
  void FailSetAttribute(bool fail) { failAttribute_ = fail; }
  // Lays the text out for a new graphics resolution as the console driver does: the largest text
  // mode whose 8 x 19 glyph cells fit (not recorded as a call).
  void FollowResolution(uint32_t width, uint32_t height);

  EFI_STATUS QueryMode(UINTN mode, UINTN* columns, UINTN* rows);
  EFI_STATUS SetMode(UINTN mode);
  EFI_STATUS SetAttribute(UINTN attribute);
  EFI_STATUS OutputString(const CHAR16* text);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN column, UINTN row);
  EFI_STATUS EnableCursor(BOOLEAN visible);

 private:
  struct Binding {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;
    uint64_t signature;
    TextOutput* owner;
  };
  Binding binding_{};
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  std::vector<TextResolution> modes_;
  int32_t powerOnMode_, powerOnAttribute_;
  std::vector<TextOutputCall> calls_;
  std::u16string written_;
  std::set<uint32_t> failSet_;
  bool failAttribute_ = false;
};

class Core;
// The emulated console behind the system table's ConOut, or null.
TextOutput* ConsoleTextOutput(Core& core);

}  // namespace emu
