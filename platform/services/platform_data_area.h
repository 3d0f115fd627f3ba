// The board's ACPI component as far as the drivers reach it: the platform data-area protocol and
// the data area behind it, which the board's ACPI code reads at runtime.
//
// The area lies in ACPI NVS memory, at offset 4 of its block, behind a 32-bit word holding the
// area's size (what the ACPI code sizes its operation region by). Field 2620 of the area holds
// the physical address of the platform controller's register table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/uefi/platform_data_area.h"

namespace emu {

class Core;

inline constexpr size_t kPlatformDataAreaSize = 0xC00;

class PlatformDataArea {
 public:
  PlatformDataArea() = default;
  ~PlatformDataArea();
  PlatformDataArea(const PlatformDataArea&) = delete;
  PlatformDataArea& operator=(const PlatformDataArea&) = delete;
  // The most recently installed instance, or null.
  static PlatformDataArea* Active();

  // A fresh, zeroed area in the core's memory and the protocol on a new handle.
  void Install(Core& core);
  // Uninstalls the protocol (the area stays where it is). False when it is not installed.
  bool Withdraw();
  // Knob: the interface points at no area.
  void SetNullArea() { interface_->Area = nullptr; }

  uint8_t* Area() const { return area_; }
  PLATFORM_DATA_AREA_PROTOCOL* Interface() const { return interface_; }
  // Field 2620: the controller register table's address (0 until a driver stores one).
  uint32_t ControllerRegisterTable() const;

 private:
  Core* core_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  PLATFORM_DATA_AREA_PROTOCOL* interface_ = nullptr;
  uint8_t* area_ = nullptr;
};

}  // namespace emu
