// The default board's SMBIOS side: the SMBIOS component with the records earlier firmware adds
// (BIOS and system information), the processor, cache and SMBIOS-record HOBs of the pre-memory
// phases, the LAN controller with its PHY and the devices that tell whether it is fitted, the
// network boot agent and the graphics driver's version protocol.
//
// Tests change the board through SmbiosConfig(board) before booting it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/boot/board.h"
#include "platform/machine/lan_controller.h"
#include "platform/services/graphics_driver_version_service.h"
#include "platform/services/network_boot_agent.h"
#include "support/uefi/guid.h"
#include "support/board_memory_map.h"

namespace emu {

class SmbiosService;

// GUID HOB names of the pre-memory phases.
extern const EFI_GUID kSmbiosRecordHobGuid;
extern const EFI_GUID kCacheInfoHobGuid;
extern const EFI_GUID kProcessorInfoHobGuid;

// One cache of one package, as the cache-information HOB carries it.
struct CacheHob {
  uint16_t socket = 0;
  uint8_t designation = 1;     // string number of the socket designation
  uint16_t configuration = 0;  // bits 0-2 = level - 1
  uint16_t maximumSize = 0, installedSize = 0;
  uint16_t supportedSram = 0x0020, currentSram = 0x0020;
  uint8_t speed = 0, errorCorrection = 0, systemType = 0, associativity = 0;
  uint32_t maximumSize2 = 0, installedSize2 = 0;
  std::vector<std::string> strings;
  std::vector<uint8_t> Bytes() const;  // the HOB data: fixed fields, then the string set
};

// One processor package, as the processor-information HOB carries it.
struct ProcessorHob {
  uint16_t socket = 0;
  uint8_t type = 3;  // central processor
  uint16_t family = 0x01;
  uint8_t manufacturerFirst = 1, versionFirst = 0;
  uint64_t id = 0;
  uint8_t voltage = 0, status = 0, upgrade = 0;
  uint16_t externalClock = 0, maxSpeed = 0, currentSpeed = 0;
  uint16_t cores = 0, enabled = 0, threads = 0, characteristics = 0;
  std::string first, second;  // the two strings, in HOB order
  std::vector<uint8_t> Bytes() const;
};

// Any GUID HOB with its data as given. An exact HOB is not padded to a multiple of 8 bytes: its
// length ends right after the data (HOBs that are shorter than their fields say).
struct RawGuidHob {
  EFI_GUID name;
  std::vector<uint8_t> data;
  bool exact = true;
};

struct SmbiosBoardConfig {
  bool smbiosProtocol = true;
  uint8_t majorVersion = 3, minorVersion = 2;
  std::vector<std::vector<uint8_t>> earlierRecords;  // added before any driver runs
  std::vector<CacheHob> caches;
  std::vector<ProcessorHob> processors;
  std::vector<std::vector<uint8_t>> recordHobs;  // complete SMBIOS structures
  std::vector<RawGuidHob> extraHobs;             // after the others

  // The LAN controller and the devices that say whether the PHY is fitted.
  bool lanController = true;
  uint16_t phyRevision = 0x0154;
  LanPhyFault phyFault = LanPhyFault::kNone;
  uint16_t platformControllerDeviceId = 0x7A04;  // bus 0 device 31 function 0
  bool lanDisabledStrap = false;                 // bit 0 of 0xFE001E44
  bool flashController = true;
  uint32_t flashLanRegion = 0x0003;  // 0x7FFF: no LAN region

  // Components whose protocols appear during the boot.
  bool networkBootAgent = true;
  NetworkBootAgentConfig agent;
  bool graphicsDriver = true;
  GraphicsDriverConfig graphics;
  Phase componentsPhase = Phase::Connect;  // when they install their protocols
};

inline constexpr uint32_t kLanWindowBase = 0xA0000000;
inline constexpr uint32_t kFlashControllerBarBase = 0xA0020000;

// The SMBIOS configuration of a board that has the SMBIOS defaults, or null.
SmbiosBoardConfig* SmbiosConfig(Board& board);
// The SMBIOS component of the platform's current boot, or null (no protocol on this board). Works
// after ExitBootServices too.
SmbiosService* SmbiosServiceOf(Platform& platform);
// The LAN controller at bus 0 device 31 function 6, or null.
LanController* LanControllerOf(Platform& platform);

// The default board's records and HOBs.
std::vector<uint8_t> DefaultBiosInformationRecord();
std::vector<uint8_t> DefaultSystemInformationRecord();
std::vector<CacheHob> DefaultCacheHobs(uint16_t socket);
ProcessorHob DefaultProcessorHob(uint16_t socket);

// A SMBIOS structure from its formatted area and strings.
std::vector<uint8_t> SmbiosStructure(const std::vector<uint8_t>& formatted, const std::vector<std::string>& strings);

// Adds this area's part of the default board: SMBIOS protocol and tables, processor HOBs, LAN.
void AddSmbiosDefaults(Board& board);

}  // namespace emu
