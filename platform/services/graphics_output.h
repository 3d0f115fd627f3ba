// An emulated graphics output: EFI_GRAPHICS_OUTPUT_PROTOCOL with a list of modes and a current
// one. QueryMode hands out pool copies of the mode information, as a real driver does.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "support/uefi/graphics_output.h"

namespace emu {

struct GraphicsResolution {
  uint32_t width, height;
};

class GraphicsOutput {
 public:
  GraphicsOutput(std::vector<GraphicsResolution> modes, uint32_t current);
  GraphicsOutput(const GraphicsOutput&) = delete;
  GraphicsOutput& operator=(const GraphicsOutput&) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Protocol() { return &binding_.protocol; }
  static GraphicsOutput* FromProtocol(const EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol);

  // Back to the power-on mode; the calls of an earlier boot are forgotten.
  void Reset();
  uint32_t CurrentMode() const { return mode_.Mode; }
  GraphicsResolution CurrentResolution() const { return modes_[mode_.Mode]; }
  const std::vector<GraphicsResolution>& Modes() const { return modes_; }
  // Mode numbers passed to SetMode, in order (failed ones too).
  const std::vector<uint32_t>& SetModeCalls() const { return setModeCalls_; }
  // Misbehaviour: SetMode / QueryMode of these modes fail with EFI_DEVICE_ERROR.
  void FailSetMode(uint32_t mode) { failSet_.insert(mode); }
  void FailQueryMode(uint32_t mode) { failQuery_.insert(mode); }

  // Called after every successful SetMode with the new resolution: the console that lays its text
  // out on this display follows it.
  void SetModeListener(std::function<void(GraphicsResolution)> listener) { listener_ = std::move(listener); }

  EFI_STATUS QueryMode(uint32_t mode, UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  EFI_STATUS SetMode(uint32_t mode);

 private:
  struct Binding {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
    uint64_t signature;
    GraphicsOutput* owner;
  };
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION InfoOf(uint32_t mode) const;

  Binding binding_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
  std::vector<GraphicsResolution> modes_;
  uint32_t powerOnMode_;
  std::vector<uint32_t> setModeCalls_;
  std::set<uint32_t> failSet_, failQuery_;
  std::function<void(GraphicsResolution)> listener_;
};

class Core;
// The graphics output on the system table's console output handle, or null.
GraphicsOutput* ConsoleGraphicsOutput(Core& core);

}  // namespace emu
