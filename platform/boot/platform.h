// The emulated platform of one board: machine, firmware core, the other components' services and
// the driver modules, driven along the boot timeline. Tests and the simulator use this one API.
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot/agent_costs.h"
#include "platform/boot/board.h"
#include "platform/core/core.h"
#include "platform/boot/runtime_handle.h"
#include "support/uefi/system_table.h"

namespace emu {

class Core;
class Machine;
class PcdDatabase;
class DriverModule;
class ImageRuntime;
class ImageLoader;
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
// The logs, one kind each; platform/boot/log_kinds.h says how each is counted and shown.
enum class LogKind : uint8_t {
  kOutputs,
  kVariableWrites,
  kProtocolEvents,
  kTableEvents,
  kAttributeChanges,
  kPcdWrites,
  kStatusCodes,
  kFaults,
  kRuleNotes,
  kUnmapped,
  kUnimplemented,
};
inline constexpr size_t kLogKindCount = 11;

struct LogMarks {
  std::array<size_t, kLogKindCount> at{};  // entries in each log, by LogKind
  uint64_t timeNs = 0;
  size_t operator[](LogKind kind) const { return at[static_cast<size_t>(kind)]; }
};

struct PhaseRecord {
  Phase phase;
  LogMarks begin, end;
};

// One run of code during a phase (an image's entry point, a notification, a component acting):
// who ran, and the platform's log positions when it began and ended. `depth` counts the runs it
// ran inside (a notification dispatched from within an entry point has depth 1).
struct RunRecord {
  CodeRun run;
  size_t phase = 0;  // index into Phases()
  size_t depth = 0;
  LogMarks begin, end;
  bool halted = false;  // the boot halted inside it: `end` is where it stopped
  // Runs alike that followed one another with nothing written and nothing run inside them (a
  // poll) are kept as one record: how many it stands for, `end` being the last one's.
  size_t repeats = 1;
};

// A driver allocation nothing points at any more: no global of the driver, no protocol, event,
// table or other live allocation holds its address.
struct Leak {
  std::string owner;
  uint64_t address = 0, size = 0;
  uint32_t memoryType = 0;
};

// The protocols the boot timeline installs, under the names the platform uses for them.
extern const EFI_GUID& kDxeSmmReadyToLockProtocolGuid;
extern const EFI_GUID& kAllDriversConnectedProtocolGuid;
// The agent of a halt the core itself makes (see Platform::MissingArchitecturalProtocols).
extern const char* const kDxeCoreAgent;

// What a platform loads as its drivers: the host-built modules, or the shipped .efi images run in
// a CPU emulator.
enum class DriverKind { kModules, kImages };

class Platform {
 public:
  // Modules from `moduleDirectory` (default: this build's); with no directory given and
  // DXE_DRIVER_KIND=images in the environment, the images of the default image directory.
  explicit Platform(Board board, std::string moduleDirectory = "");
  // Drivers of that kind from `directory` (default: the kind's default directory).
  Platform(Board board, DriverKind kind, std::string directory = "");
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Machine& GetMachine() { return *machine_; }
  Core& GetCore() { return *core_; }
  PcdDatabase& Pcd() { return *pcd_; }
  bool HasCore() const { return core_ != nullptr; }
  bool HasPcd() const { return pcd_ != nullptr; }
  Board& GetBoard() { return board_; }
  int BootNumber() const { return bootNumber_; }
  DriverKind Kind() const { return kind_; }
  // Where the drivers were loaded from: the module or the image directory.
  const std::string& DriverDirectory() const { return moduleDirectory_; }
  // An address as the report names it, the same on every run of the board in the same mode:
  // "BoardPlatformDxe+0x4F1C" inside a driver's image (code or data), else the emulated address
  // with the images (their region sits at a fixed place), and with the modules "host stack" for
  // one on the host's stack, which moves from run to run; any other address as it is.
  std::string AddressText(uint64_t address) const;
  // The CPU emulator the images of this boot run in (null with modules).
  ImageRuntime* Runtime() { return runtime_.get(); }
  // LoadImage and its kin for any image, in that emulator (null with modules).
  ImageLoader* Loader() { return loader_.get(); }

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
  // The processor that stopped (0: the boot processor).
  size_t HaltProcessor() const { return haltProcessor_; }
  // The core itself halts the boot when, after it has entered every driver, an architectural
  // protocol is missing: it does not start the boot manager without them (the agent of the halt is
  // the DXE core, in the driver-entry phase). Their names, in the order of the foundation's list;
  // empty when the core did not halt.
  const std::vector<std::string>& MissingArchitecturalProtocols() const { return missingArchitectural_; }
  // Why the boot halted when no driver stopped a processor: the OS loader gave up the hand-over
  // ("" for a dead loop).
  const std::string& HaltReason() const { return haltReason_; }

  const std::vector<DriverRun>& Drivers() const { return drivers_; }
  const std::vector<PhaseRecord>& Phases() const { return phases_; }
  // The runs of each phase in the order they began (runs outside the phases are not kept).
  const std::vector<RunRecord>& Runs() const { return runs_; }
  LogMarks Marks() const;
  // What each driver and component cost this boot (see AgentCostLedger), in the order each first
  // ran. Host time is measured only when asked (it differs from run to run); guest instructions
  // are counted only in an image runtime that counts them (CountsGuestInstructions), by the
  // image whose code executed them, whatever run it was.
  const std::vector<AgentCost>& Costs() const { return costs_.Costs(); }
  void MeasureHostTime(bool on) { measureHostTime_ = on; }
  bool MeasuresHostTime() const { return measureHostTime_; }
  bool CountsGuestInstructions() const;
  // The instructions executed in each image's code this boot (by image name, in load order).
  std::vector<std::pair<std::string, uint64_t>> GuestInstructionsByImage() const;
  // Driver allocations that nothing references (see Leak). Meaningful before ExitBootServices.
  std::vector<Leak> FindLeaks() const;
  // The leaks found just before ExitBootServices of this boot.
  const std::vector<Leak>& LeaksAtExitBootServices() const { return leaksAtExit_; }

 private:
  void PowerOn(const std::vector<Variable>* kept);
  void RunPhase(Phase phase);
  void RunPhaseBody(Phase phase);
  void EnterDrivers();
  void CheckArchitecturalProtocols();

  Board board_;
  DriverKind kind_ = DriverKind::kModules;
  std::string moduleDirectory_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<PcdDatabase> pcd_;
  ImageRuntimeHandle runtime_;
  ImageLoaderHandle loader_;
  std::vector<std::unique_ptr<DriverModule>> modules_;
  std::vector<DriverRun> drivers_;
  std::vector<PhaseRecord> phases_;
  void FoldRepeatedRun(size_t index);
  std::vector<RunRecord> runs_;
  std::vector<size_t> openRuns_;  // indices into runs_ of the runs begun and not yet ended
  AgentCostLedger costs_;
  bool measureHostTime_ = false;
  bool inPhase_ = false;
  std::vector<Leak> leaksAtExit_;
  int bootNumber_ = 0;
  std::jmp_buf haltJump_;
  bool halted_ = false;
  bool reset_ = false;
  EFI_RESET_TYPE resetType_ = EfiResetCold;
  Phase haltPhase_ = Phase::DriverEntry;
  std::string haltAgent_;
  std::string haltReason_;
  size_t haltProcessor_ = 0;
  std::vector<std::string> missingArchitectural_;
  size_t nextPhase_ = 0;
};

}  // namespace emu
