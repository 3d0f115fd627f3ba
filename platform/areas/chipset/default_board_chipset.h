// The default board's chipset knobs for the board driver's late duties: the memory population
// prompt (PCD 502, the consoles and a key script), the graphics aperture and the processor's
// architectural protocol, the PCI-enumeration-complete protocol of the connect phase, and the
// discrete link controllers behind their root ports. Tests change the board through
// ChipsetConfig(board) before booting it, and read what happened through the accessors below.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/boot/board.h"
#include "platform/machine/controller_mailbox.h"
#include "platform/machine/pci_express.h"
#include "platform/machine/register_block.h"
#include "platform/services/console_input.h"
#include "platform/services/cpu_arch.h"
#include "platform/services/platform_data_area.h"
#include "platform/services/s3_save_state.h"
#include "support/uefi/base.h"
#include "support/uefi/dxe_services.h"
#include "support/board_memory_map.h"
#include "support/processor_registers.h"

namespace emu {

class CpuArch;
class PcieRootPort;
class ConsoleInput;
class TextOutput;

// One key of the key script: a character, or a key that only carries a scan code (Esc is 0x17).
using ScriptedKey = ConsoleKey;
// "x", "Esc", "y" ...: a key script from text; characters as they are, scan-code keys by name
// (Esc, Up, Down, Right, Left, F1-F10) between '<' and '>' ("x<Esc>y"). False for an unknown name,
// with `problem` (when given) saying which and listing the names there are.
bool ParseKeyScript(const std::string& text, std::vector<ScriptedKey>* keys, std::string* problem = nullptr);
// The key script that ParseKeyScript reads into `keys`.
std::string KeyScriptText(const std::vector<ScriptedKey>& keys);

// One discrete link controller as the earlier phase describes it in the discrete-controller HOB,
// and the hardware behind that description: the root port (processor: kind 2, numbers 1-3 at
// 0:6.0, 0:1.0, 0:6.2; platform controller: kind 1, numbers 1-24 at 0:28.x, 0:29.x, 0:27.x) and
// the controller behind it.
struct LinkControllerSlot {
  uint8_t hobEnable = 1;                // entry byte 0
  uint8_t rootPortKind = 2;             // entry byte 1: 1 platform controller, 2 processor
  uint8_t rootPortNumber = 1;           // entry byte 2, from 1
  bool fitted = true;                   // a root port and a controller are there
  uint16_t deviceId = 0x15EA;           // the controller's device ID
  uint8_t securityLevel = 0;            // its answer to the security-level command
  bool neverAnswers = false;            // the done bit never comes
  bool mailboxAllOnes = false;          // the mailbox reads all ones
  uint64_t startDelayMicroseconds = 0;  // reads all ones this long after its link comes up
  uint8_t secondaryBus = 0;             // the root port's bus numbers at power-on (0: none assigned)
  uint8_t subordinateBus = 0;
  bool linkDisabled = false;  // processor port: the earlier phase left its link disabled
  bool neverTrains = false;   // processor port: the link never finishes training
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

  // Link controllers: the HOB's two entries (entry 0 first) and the hardware behind them. With no
  // slots the HOB is left out; `discreteControllerHob` replaces the HOB's data bytes as built.
  std::vector<LinkControllerSlot> linkControllers;
  std::optional<std::vector<uint8_t>> discreteControllerHob;
  // Processor and platform-controller identification (nullopt: the board's own): CPUID leaf 1
  // EAX, the host bridge's device ID, the device ID of 0:31.0; the sideband registers of ports
  // 0x80-0x85 that map each platform-controller root port to its function (default 0x3210 for
  // the first four of a device, 0x7654 for the next four).
  std::optional<uint32_t> processorSignature;
  std::optional<uint16_t> hostBridgeDeviceId;
  std::optional<uint16_t> platformControllerDeviceId;
  std::map<uint8_t, uint32_t> sidebandFunctionMaps;
};

// The discrete-controller HOB's data as the earlier phase would build it from the slots: 8 bytes,
// then two 32-byte entries.
std::vector<uint8_t> DiscreteControllerHobData(const std::vector<LinkControllerSlot>& slots);

// The chipset configuration of a board that has the chipset defaults, or null.
ChipsetBoardConfig* ChipsetConfig(Board& board);
// The platform's processor protocol (null without the chipset defaults).
CpuArch* CpuArchOf(Platform& platform);
// The console input of the platform (null without the chipset defaults).
ConsoleInput* ConsoleInputOf(Platform& platform);
// The root port of link-controller slot `index` (null when not fitted).
PcieRootPort* LinkRootPortOf(Platform& platform, size_t index);

// The PCDs of this board's chipset.
inline constexpr UINTN kPcdInvalidMemoryPopulation = 502;  // token PCD boolean
inline constexpr EFI_GUID kChipsetPcdTokenSpace = Guid("977c97c1-47e1-4b6b-9669-436699cbe45b");
inline constexpr size_t kRegisterTableEntries = 48;  // the controller's register table
inline constexpr PciAddress kPlatformControllerAddress{0, 0, 31, 0};

// What the components of this board keep between the boot's steps and its report.
struct ChipsetComponents {
  ControllerMailbox mailbox;
  S3SaveState saveState;
  PlatformDataArea dataArea;
  // "Setup" and "SaSetup" as the drivers found them (empty when absent).
  std::vector<uint8_t> setupAtEntry, saSetupAtEntry;
  CpuArch cpuArch;
  // The GCD map when PCI enumeration completed.
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> apertureAtEnumeration;
  uint64_t apertureBase = 0, apertureLength = 0;
  bool enumerated = false;
  // Link controllers: the root port of each slot (owned by the bus; null when not fitted) and
  // its address, the sideband registers, and the ports' bus numbers before the drivers ran.
  std::vector<PcieRootPort*> rootPorts;
  std::vector<PciAddress> rootPortAddresses;
  std::vector<std::unique_ptr<RegisterBlock>> sideband;
  bool linkDevicesAttached = false;
  // The console: the scripted keyboard, and how much of the console output was written before
  // the all-drivers-connected protocol was installed.
  ConsoleInput consoleIn;
  size_t consoleWrittenBefore = 0;
  bool promptPhaseReached = false;
  // What the console showed in that phase, taken when the next phase starts (the display may be
  // reset later); empty until then.
  std::u16string promptPhaseText;
  bool promptPhaseTextTaken = false;
};

// The components of the platform's current boot (null without the chipset defaults).
ChipsetComponents* ChipsetPartsOf(Platform& platform);

// Register 0x60 of the graphics device: bits 16-20 give the aperture size in 128 MiB units, less one.
inline constexpr uint16_t kGraphicsApertureSizeRegister = 0x60;

// Adds this area's part of the default board: platform controller, setup variables, PCDs.
void AddChipsetDefaults(Board& board);

}  // namespace emu
