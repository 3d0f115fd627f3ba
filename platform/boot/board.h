// A board description: what the emulated machine and firmware core hold before the drivers run,
// and the extra steps of its boot timeline. Tests take the default board, change one thing, boot.
// The default board and the named boards are made in platform/boards/default_board.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/core.h"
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
inline constexpr Phase kAllPhases[] = {
    Phase::DriverEntry,         Phase::EndOfDxe,    Phase::ReadyToLock,      Phase::Connect,
    Phase::AllDriversConnected, Phase::ReadyToBoot, Phase::ExitBootServices, Phase::VirtualAddressChange};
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

// What a boot of the board must show, as a board file's [[expect]] entry states it: one kind
// ("exit_status", "image", "variable", "pcr", "smbios", "mtrr", "rule", "fault"), what it is
// about and the value it must have. `present` false: the thing must not be there.
struct BoardExpectation {
  std::string file;
  int line = 0;
  std::string kind;
  std::string subject;     // image label or path, variable name, rule id, fault text, SMBIOS field name, bank
  std::string guid;        // variable: its GUID ("{8BE4DF61-...}" as the report writes it)
  uint64_t number = 0;     // exit status, PCR index, SMBIOS type, MTRR address
  uint64_t processor = 0;  // mtrr
  bool present = true;
  std::string value;   // outcome, hex bytes, digest, field value, memory type
  std::string action;  // image: the execution-table action name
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
  // Ids of rules (platform/core/rules.h) this board expects to see broken: their findings are
  // reported, marked expected, and fail neither the boot nor a campaign.
  std::vector<std::string> expectedRules;

  // The board in code a chain of board files starts from ("default" or "audit").
  std::string baseBoard = "default";
  // What board files gave for the sections a printed board writes back as given (the steps they
  // make hold no data to print from): the section ("variables", "secure_boot",
  // "tpm.measurements"), whether it is one entry of an array of tables, and its `key = value`
  // lines in TOML, in the order the files were read.
  struct GivenTable {
    std::string section;
    bool entry = false;
    std::vector<std::pair<std::string, std::string>> lines;
  };
  std::vector<GivenTable> givenTables;
  // What a boot of this board must show (bootsim --check), the base board's first.
  std::vector<BoardExpectation> expectations;
  // Why a rule the drivers break on this board stays broken (the design depends on it and boards
  // serve it), or how it was mended: rule id -> one sentence, shown in the report's list of them.
  std::map<std::string, std::string> ruleReasons;
  // The operating system's virtual address change: the offset runtime memory moves by, and when
  // the OS reclaims boot-services memory.
  VirtualAddressChangeSettings virtualAddressChange;
  // The directory of a capture of a real machine (`bootsim capture`), whose firmware tables and
  // event log the report sets beside what the drivers made; empty for a board of no machine.
  std::string captureDirectory;
  bool ExpectsRule(std::string_view id) const {
    for (const std::string& r : expectedRules)
      if (r == id) return true;
    return false;
  }
};

}  // namespace emu
