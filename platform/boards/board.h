// A board description: what the emulated machine and firmware core hold before the drivers run,
// and the extra steps of its boot timeline. Tests take the default board, change one thing, boot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/uefi/table_header.h"

namespace emu {

class Platform;
class HobListBuilder;

// The moments of a boot at which the drivers can see something happen, in order.
enum class Phase {
  DriverEntry,           // the core enters each driver image
  EndOfDxe,              // end-of-DXE event group
  ReadyToLock,           // DXE SMM ready-to-lock protocol installed
  Connect,               // controllers connected
  AllDriversConnected,   // the boot manager's all-drivers-connected protocol installed
  ReadyToBoot,           // ready-to-boot event group
  ExitBootServices,      // ExitBootServices (progress code, then the event group)
  VirtualAddressChange,  // virtual-address-change event group
};
inline constexpr Phase kAllPhases[] = {Phase::DriverEntry,         Phase::EndOfDxe,    Phase::ReadyToLock,
                                       Phase::Connect,             Phase::AllDriversConnected,
                                       Phase::ReadyToBoot,         Phase::ExitBootServices,
                                       Phase::VirtualAddressChange};
const char* PhaseName(Phase phase);

using PlatformStep = std::function<void(Platform&)>;

// A part of the boot report that a service or a driver area contributes: its JSON under
// report["sections"][name], its text after the phases, and files it adds to an export.
struct ReportContributor {
  std::string name;
  std::function<nlohmann::json(Platform&)> build;
  std::function<std::string(const nlohmann::json&)> render;  // may be empty
  // Writes extra artifacts into the export directory; false with the error on failure.
  std::function<bool(Platform&, const std::string& directory, std::string* error)> exportTo;  // may be empty
};

// A place in a board file and what was said about it there: why the file was refused, or
// something it asks for that the board cannot have (a warning; the board boots without it).
struct BoardFileNote {
  std::string file;
  int line = 0;  // 0 when the file as a whole is meant
  std::string key;
  std::string message;
  // "boards/x.toml:12: processors.count: must be from 1 to 256"
  std::string Text() const;
};

struct Board {
  std::string name = "default";
  std::string description;
  // What the board file (and its bases) asked for and the board cannot have, in file order.
  std::vector<BoardFileNote> warnings;
  // Driver modules entered in this order.
  std::vector<std::string> drivers = {"BoardPlatformDxe", "ImageSecurityDxe", "KavrelBootDxe"};

  // What the core provides.
  uint32_t systemTableRevision = EFI_2_70_SYSTEM_TABLE_REVISION;
  bool hobList = true;           // the HOB list configuration table
  bool dxeServicesTable = true;  // the DXE services configuration table
  bool pcdProtocols = true;      // the token PCD protocol and EFI_PCD_PROTOCOL
  // Earlier phases leave this marker when the PM timer needs no settling wait.
  bool pmTimerSettledHob = false;

  // Hardware state at power-on beyond the devices' reset values.
  std::map<uint8_t, uint8_t> cmos;  // CMOS bytes by index
  uint8_t traceEnable = 0x05;       // the trace enable byte at 0xFE1000E8

  // Contents added in order: HOBs, then everything else (variables, devices, protocols).
  std::vector<std::function<void(HobListBuilder&)>> hobs;
  std::vector<PlatformStep> setup;
  // Extra steps run at the start of a phase (before the platform's own action for it).
  std::map<Phase, std::vector<PlatformStep>> steps;
  // Steps run at the end of a phase, after the platform's own action (the boot manager starts
  // the boot option once ready to boot has been signalled).
  std::map<Phase, std::vector<PlatformStep>> stepsAfter;
  // Report sections, in the order they are printed.
  std::vector<ReportContributor> reports;
};

// What each driver area adds to the default board (devices, variables, HOBs, protocols, report
// sections); one function per area, each in its own file.
void AddChipsetDefaults(Board& board);       // platform controller, setup variables, PCDs
void AddSmbiosDefaults(Board& board);        // SMBIOS protocol and tables, processor HOBs, LAN
void AddImageSecurityDefaults(Board& board);  // volumes, devices and images for the security driver
// The same with Secure Boot off and "AuditMode" on (the "audit" board).
void AddImageSecurityAuditDefaults(Board& board);
void AddProvisioningDefaults(Board& board);   // policy, consoles and variables for provisioning
void AddMtrrDefaults(Board& board);           // processors, MTRRs, host bridge, aperture, MP services
void AddTpmDefaults(Board& board);            // TPM 2.0, EFI_TCG2_PROTOCOL and EFI_TCG_PROTOCOL
void AddPhatDefaults(Board& board);           // ACPI tables, FPDT, version and health sources, FMP, capsules

// The board the simulator boots when asked for nothing else.
Board DefaultBoard();
// The default board in Secure Boot audit mode: "SecureBoot" 0, "AuditMode" 1.
Board AuditBoard();
// Boards by name: the board files of boards/ (BoardFileDirectory()), and "default" and "audit"
// as the code builds them when there is no file of that name; false when the name is unknown or
// its file is refused.
bool BoardByName(const std::string& name, Board* board);
std::vector<std::string> BoardNames();

}  // namespace emu
