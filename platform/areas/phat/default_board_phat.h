// The default board's platform health side: the ACPI table component with its root tables, the
// firmware performance tables, the version HOBs of the pre-memory phase, the devices that publish
// version and health information, the firmware management instances, the capsule results of
// earlier updates, "MotherBoardHealth", and the late component that signals the refresh group.
//
// Tests change the board through PhatConfig(board) before booting it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/boot/board.h"
#include "platform/services/acpi_table_service.h"
#include "platform/services/adapter_information.h"
#include "platform/services/firmware_management.h"
#include "support/uefi/phat.h"
#include "support/uefi/time.h"

namespace emu {

class FirmwarePerformance;

// One capsule result "Capsule####" under the capsule report GUID.
struct CapsuleResult {
  uint16_t index = 0;
  EFI_GUID imageTypeId{};
  EFI_TIME processed{};
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<std::vector<uint8_t>> raw;  // the variable's bytes as given, instead of the above
};

struct PhatBoardConfig {
  AcpiConfig acpi;
  bool fpdt = true;
  uint32_t fpdtLength = 52;  // shorter: an FPDT whose boot pointer record is cut
  // The data of each version HOB (the structure length at byte 2, elements from byte 27).
  std::vector<std::vector<uint8_t>> versionHobs;
  std::vector<AdapterDevice> adapters;
  std::vector<FmpDevice> fmps;
  std::vector<CapsuleResult> capsules;
  // "CapsuleLast" as raw bytes (UTF-16 without or with its NUL); none when empty.
  std::vector<uint8_t> capsuleLast;
  // "MotherBoardHealth" created on the first boot when it is not there yet; none when empty.
  std::vector<uint8_t> motherBoardHealth = std::vector<uint8_t>(16, 0);
  // Signals of the refresh group by the late component, at the start of a phase.
  std::map<Phase, int> refreshSignals = {{Phase::ExitBootServices, 1}};
  // Extra time a boot spends connecting devices, by boot number (1 = the first boot).
  std::map<int, uint64_t> slowBootNs;
  // The time after the reset at which the OS loader starts, by boot number, when later than it
  // would otherwise start.
  std::map<int, uint64_t> loaderStartNs;
};

// One version element as its producer makes it.
struct VersionElement {
  EFI_GUID componentId{};
  uint64_t version = 0;
  uint32_t producerId = 0;
};

// The data of a version HOB holding these elements (structure length at byte 2).
std::vector<uint8_t> VersionHobData(const std::vector<VersionElement>& elements);
// An adapter version block: the element count at byte 8 (the real count unless given), elements
// from byte 16.
std::vector<uint8_t> VersionBlock(const std::vector<VersionElement>& elements, std::optional<uint16_t> count = {});
// A health block: the health state at byte 3, the device signature at 4, device-specific data from 28.
std::vector<uint8_t> HealthBlock(uint8_t amHealthy, const EFI_GUID& signature, const std::vector<uint8_t>& data = {});
// The board's health block: 19 bytes of boot-time fields (left zero) and one 32-byte placeholder
// for the firmware update entries.
std::vector<uint8_t> BoardHealthBlock(uint8_t amHealthy);
// A capsule result variable's bytes.
std::vector<uint8_t> CapsuleResultBytes(const CapsuleResult& result);
// UTF-16 bytes of a text, with its NUL when asked.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text, bool withNul = true);

// The default board's devices (exposed so tests can build on them).
std::vector<AdapterDevice> DefaultPhatAdapters();
std::vector<FmpDevice> DefaultFmpDevices();

// The PHAT configuration of a board that has the PHAT defaults, or null.
PhatBoardConfig* PhatConfig(Board& board);
// The services of the platform's current boot, or null.
AcpiTableService* AcpiServiceOf(Platform& platform);
FirmwarePerformance* PerformanceOf(Platform& platform);
// Handles of the devices installed this boot, in the order of the configuration.
std::vector<EFI_HANDLE> PhatAdapterHandles(Platform& platform);

// Firmware image types of the default board's FMP instances.
extern const EFI_GUID kSystemFirmwareImageType;
extern const EFI_GUID kEcFirmwareImageType;

// Adds this area's part of the default board: ACPI tables, FPDT, version and health sources, FMP, capsules.
void AddPhatDefaults(Board& board);

}  // namespace emu
