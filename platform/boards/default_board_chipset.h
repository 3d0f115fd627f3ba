// The default board's chipset knobs for the board driver's late duties: the memory population
// prompt (PCD 502, the consoles and a key script), the graphics aperture and the processor's
// architectural protocol, the PCI-enumeration-complete protocol of the connect phase, and the
// discrete link controllers behind their root ports. Tests change the board through
// ChipsetConfig(board) before booting it, and read what happened through the accessors below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/boards/board.h"
#include "support/uefi/base.h"

namespace emu {

class CpuArch;
class ConsoleInput;
class TextOutput;

// One key of the key script: a character, or a key that only carries a scan code (Esc is 0x17).
struct ScriptedKey {
  uint16_t scanCode = 0;
  char16_t unicodeChar = 0;
};

struct ChipsetBoardConfig {
  // Memory population prompt: PCD 502 (TRUE: the earlier phase found the population invalid),
  // the keys the user types at the console once something reads it, and whether the system table
  // has a console input at all.
  bool invalidMemoryPopulation = false;
  std::vector<ScriptedKey> keys;
  bool consoleInput = true;
  bool consoleOutput = true;

  // Aperture: the PCI-enumeration-complete protocol installed at the connect phase, the
  // processor's EFI_CPU_ARCH_PROTOCOL (and the statuses its next SetMemoryAttributes calls return
  // instead of applying them), the aperture BAR as the bus driver leaves it (default: the
  // aperture of the MTRR configuration) and the size code in register 0x60 (default: the
  // aperture's size in 128 MiB units, less one).
  bool pciEnumerationComplete = true;
  bool cpuArchProtocol = true;
  std::vector<EFI_STATUS> setMemoryAttributesAnswers;
  std::optional<uint64_t> apertureBar;
  std::optional<uint8_t> apertureSizeCode;

  // End of DXE: the SMI-enable register as the earlier phase leaves it, and the DMA-protection
  // byte of "SaSetup" (offset 125; nullopt keeps the variable's own value).
  uint32_t smiEnable = 0x000240FF;
  std::optional<uint8_t> dmaProtection;
};

// The chipset configuration of a board that has the chipset defaults, or null.
ChipsetBoardConfig* ChipsetConfig(Board& board);
// The platform's processor protocol (null without the chipset defaults).
CpuArch* CpuArchOf(Platform& platform);

// Register 0x60 of the graphics device: bits 16-20 give the aperture size in 128 MiB units, less one.
inline constexpr uint16_t kGraphicsApertureSizeRegister = 0x60;

}  // namespace emu
