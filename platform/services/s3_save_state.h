// The platform's S3 boot script behind EFI_S3_SAVE_STATE_PROTOCOL: every Write is checked and
// kept as an entry (what a resume would replay), with who wrote it and the status returned.
// Write supports the I/O, memory and PCI configuration writes and read-modify-writes, stalls and
// dispatches; other opcodes are refused with EFI_UNSUPPORTED. Insert, Label and Compare are not
// provided by this platform (EFI_UNSUPPORTED, recorded as well).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/s3_save_state.h"

namespace emu {

class Core;

struct BootScriptEntry {
  std::string agent;
  std::string member;  // "Write", or the unsupported member called
  uint64_t opcode = 0;
  uint32_t width = 0;  // EFI_BOOT_SCRIPT_WIDTH
  uint64_t address = 0;
  uint64_t count = 0;
  std::vector<uint64_t> values;  // writes: the values; read-modify-writes: data, then mask
  uint64_t duration = 0;         // stall: microseconds
  uint64_t entryPoint = 0;       // dispatch
  EFI_STATUS status = EFI_SUCCESS;
};

class S3SaveState {
 public:
  S3SaveState();
  ~S3SaveState();
  S3SaveState(const S3SaveState&) = delete;
  S3SaveState& operator=(const S3SaveState&) = delete;
  // The most recently installed instance, or null.
  static S3SaveState* Active();

  // A new boot: the script starts empty and the protocol is installed on a new handle.
  void Install(Core& core);
  EFI_S3_SAVE_STATE_PROTOCOL* Protocol() { return &interface_.protocol; }

  // Every call, accepted or not, in order; Script() only the accepted entries.
  const std::vector<BootScriptEntry>& Calls() const { return calls_; }
  std::vector<BootScriptEntry> Script() const;

  // Knob: the next Write returns this status and records nothing in the script.
  void FailNextWrite(EFI_STATUS status) { failNext_ = status; }

 private:
  struct Interface {
    EFI_S3_SAVE_STATE_PROTOCOL protocol;  // first: the drivers' pointer is the interface's
    S3SaveState* owner;
  };
  static EFI_STATUS EFIAPI WriteThunk(const EFI_S3_SAVE_STATE_PROTOCOL* This, UINTN opCode, ...);
  static EFI_STATUS EFIAPI InsertThunk(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN beforeOrAfter, VOID** position,
                                       UINTN opCode, ...);
  static EFI_STATUS EFIAPI LabelThunk(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN beforeOrAfter, BOOLEAN isLabel,
                                      VOID** position, const CHAR8* label);
  static EFI_STATUS EFIAPI CompareThunk(const EFI_S3_SAVE_STATE_PROTOCOL* This, VOID* position1, VOID* position2,
                                        UINTN* relativePosition);
  static S3SaveState* OwnerOf(const EFI_S3_SAVE_STATE_PROTOCOL* This);
  EFI_STATUS Unsupported(const char* member);
  std::string Agent() const;

  Interface interface_;
  Core* core_ = nullptr;
  std::vector<BootScriptEntry> calls_;
  EFI_STATUS failNext_ = EFI_SUCCESS;
};

}  // namespace emu
