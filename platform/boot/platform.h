// The emulated platform of one board: machine, firmware core, the other components' services and
// the driver modules, driven along the boot timeline. Tests and the simulator use this one API.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/boards/board.h"
#include "support/uefi/system_table.h"

namespace emu {

class Core;
class Machine;
class PcdDatabase;
class DriverModule;
struct Variable;

struct DriverRun {
  std::string name;
  bool loaded = false;
  std::string loadError;
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;
  bool unloaded = false;  // the entry failed and the core unloaded the image
};

// Positions in the platform's logs, taken at the start and end of each phase, so that a report
// can say what happened in which phase.
struct LogMarks {
  size_t outputs = 0, variableWrites = 0, protocolEvents = 0, tableEvents = 0, faults = 0, unmapped = 0,
         statusCodes = 0, pcdWrites = 0, attributeChanges = 0;
  uint64_t timeNs = 0;
};

struct PhaseRecord {
  Phase phase;
  LogMarks begin, end;
};

// A driver allocation nothing points at any more: no global of the driver, no protocol, event,
// table or other live allocation holds its address.
struct Leak {
  std::string owner;
  uint64_t address = 0, size = 0;
  uint32_t memoryType = 0;
};

extern const EFI_GUID kDxeSmmReadyToLockProtocolGuid;
extern const EFI_GUID kAllDriversConnectedProtocolGuid;

class Platform {
 public:
  explicit Platform(Board board, std::string moduleDirectory = "");
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Machine& GetMachine() { return *machine_; }
  Core& GetCore() { return *core_; }
  PcdDatabase& Pcd() { return *pcd_; }
  Board& GetBoard() { return board_; }
  int BootNumber() const { return bootNumber_; }

  // The whole timeline, or up to and including a phase; phases already run are not repeated.
  void Boot();
  void RunThrough(Phase last);
  bool HasRun(Phase phase) const;
  // Resets the machine and boots a new core: non-volatile variables and CMOS are kept, the
  // modules are loaded afresh. The new boot waits at its start; call Boot or RunThrough.
  void Reboot();

  // A driver that stops the processor for good (a dead loop) ends the boot in that phase; the
  // phases after it do not run.
  bool Halted() const { return halted_; }
  // A driver's ResetSystem ends the boot in that phase the same way: the machine is powered off
  // (EfiResetShutdown) or reset; the phases after it do not run.
  bool ResetByDriver() const { return reset_; }
  EFI_RESET_TYPE ResetType() const { return resetType_; }
  Phase HaltPhase() const { return haltPhase_; }
  const std::string& HaltAgent() const { return haltAgent_; }

  const std::vector<DriverRun>& Drivers() const { return drivers_; }
  const std::vector<PhaseRecord>& Phases() const { return phases_; }
  LogMarks Marks() const;
  // Driver allocations that nothing references (see Leak). Meaningful before ExitBootServices.
  std::vector<Leak> FindLeaks() const;
  // The leaks found just before ExitBootServices of this boot.
  const std::vector<Leak>& LeaksAtExitBootServices() const { return leaksAtExit_; }

 private:
  void PowerOn(const std::vector<Variable>* kept);
  void RunPhase(Phase phase);
  void RunPhaseBody(Phase phase);
  void EnterDrivers();

  Board board_;
  std::string moduleDirectory_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<PcdDatabase> pcd_;
  std::vector<std::unique_ptr<DriverModule>> modules_;
  std::vector<DriverRun> drivers_;
  std::vector<PhaseRecord> phases_;
  std::vector<Leak> leaksAtExit_;
  int bootNumber_ = 0;
  std::jmp_buf haltJump_;
  bool halted_ = false;
  bool reset_ = false;
  EFI_RESET_TYPE resetType_ = EfiResetCold;
  Phase haltPhase_ = Phase::DriverEntry;
  std::string haltAgent_;
  size_t nextPhase_ = 0;
};

}  // namespace emu
