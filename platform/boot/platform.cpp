#include "platform/boot/platform.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/boot/driver_module.h"
#include "platform/core/architectural_protocols.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/memory_space_map.h"
#include "platform/text/published_guids.h"
#include "platform/text/text_format.h"
#include "platform/core/status_code_router.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/boot/log_kinds.h"
#include "platform/services/pcd_database.h"
#include "support/board_memory_map.h"
#include "support/frame/constructors.h"
#include "support/trace_channel.h"
#include "support/uefi/all_drivers_connected.h"
#include "support/uefi/dxe_smm_ready_to_lock.h"

namespace emu {

const EFI_GUID& kDxeSmmReadyToLockProtocolGuid = published::EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
// Installed by the boot manager once every driver has been connected.
const EFI_GUID& kAllDriversConnectedProtocolGuid = published::ALL_DRIVERS_CONNECTED_PROTOCOL_GUID;
const char* const kDxeCoreAgent = "DXE core";

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::DriverEntry: return "driver entry";
    case Phase::EndOfDxe: return "end of DXE";
    case Phase::ReadyToLock: return "ready to lock";
    case Phase::Connect: return "connect controllers";
    case Phase::AllDriversConnected: return "all drivers connected";
    case Phase::ReadyToBoot: return "ready to boot";
    case Phase::ExitBootServices: return "ExitBootServices";
    case Phase::VirtualAddressChange: return "virtual-address change";
  }
  return "?";
}

namespace {
constexpr UINT64 kLowMemoryTop = 0x80000000;  // system memory the GCD map describes below 2 GiB
constexpr UINT64 kPlatformMmio = kSidebandBase;
constexpr UINT64 kPlatformMmioSize = 0x03000000;

}  // namespace

Platform::Platform(Board board, std::string moduleDirectory)
    : Platform(std::move(board),
               moduleDirectory.empty() && ImagesByDefault() ? DriverKind::kImages : DriverKind::kModules,
               std::move(moduleDirectory)) {}

Platform::Platform(Board board, DriverKind kind, std::string directory)
    : board_(std::move(board)),
      kind_(kind),
      moduleDirectory_(std::move(directory)),
      machine_(std::make_unique<Machine>()) {
  if (moduleDirectory_.empty())
    moduleDirectory_ = kind_ == DriverKind::kImages ? DefaultImageDirectory() : DefaultModuleDirectory();
  for (const auto& [index, value] : board_.cmos) machine_->Cmos().SetByte(index, value);
  PowerOn(nullptr);
}

Platform::~Platform() {
  // Modules go before the core whose tables they may still point into; the images' memory goes
  // last, after everything that may hold a pointer into it.
  modules_.clear();
  loader_.reset();
  pcd_.reset();
  core_.reset();
  runtime_.reset();
}

void Platform::PowerOn(const std::vector<Variable>* kept) {
  ++bootNumber_;
  machine_->TraceEnable().SetPowerOnValue(board_.traceEnable);
  core_ = std::make_unique<Core>();
  Core& core = *core_;
  Machine* machine = machine_.get();
  core.SetStallHook([machine](UINT64 us) { machine->StallMicroseconds(us); });
  // The core runs on the processor the machine runs: a procedure started on an AP (RunOn) that
  // calls a boot service is seen at the core's entry.
  core.SetRunningProcessor([machine] { return machine->CurrentCpuIndex(); });
  core.SetRunObserver([this](const CodeRun& run, bool begin) {
    if (!inPhase_) return;
    if (begin)
      costs_.Begin(run.agent);
    else
      costs_.End();
    if (begin) {
      openRuns_.push_back(runs_.size());
      runs_.push_back(RunRecord{run, phases_.size(), openRuns_.size() - 1, Marks(), {}, false});
    } else if (!openRuns_.empty()) {
      const size_t index = openRuns_.back();
      runs_[index].end = Marks();
      openRuns_.pop_back();
      FoldRepeatedRun(index);
    }
  });
  costs_.Clear();
  costs_.SetReader([this] {
    CostReading r;
    r.virtualNs = machine_->NowNs();
    if (measureHostTime_) r.hostNs = HostClockNs();
    r.allocations = core_->AllocationCount();
    r.strayAccesses = machine_->UnmappedAccesses().size() + machine_->UnimplementedAccesses().size();
    return r;
  });
  halted_ = false;
  reset_ = false;
  haltAgent_.clear();
  haltReason_.clear();
  haltProcessor_ = 0;
  missingArchitectural_.clear();
  core.SetResetHook([this](const ResetCall& call) {
    reset_ = true;
    resetType_ = call.type;
    haltAgent_ = call.agent;
    std::longjmp(haltJump_, 2);
  });
  machine->SetHaltHandler([this] {
    haltAgent_ = core_->CurrentAgent();
    haltProcessor_ = machine_->CurrentCpuIndex();
    if (runtime_) AbandonImageCalls(*runtime_);
    std::longjmp(haltJump_, 1);
  });
  core.SetExpectedRules(board_.expectedRules);
  core.SetRemapListener([this](UINT64 begin, UINT64 end) {
    if (runtime_) DropImageHostWindows(*runtime_, begin, end);
  });
  core.SetSystemTableRevision(board_.systemTableRevision);

  // The GCD map of this board: system memory, the PCI Express window, the platform's MMIO.
  MemorySpaceMap& gcd = core.MemorySpace();
  gcd.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0, kLowMemoryTop,
                     EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_XP);
  gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kPciExpressWindowBase, kPciExpressWindowSize,
                     EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kPlatformMmio, kPlatformMmioSize,
                     EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  gcd.SetMemorySpaceAttributes(kPciExpressWindowBase, kPciExpressWindowSize, EFI_MEMORY_UC);
  gcd.SetMemorySpaceAttributes(kPlatformMmio, kPlatformMmioSize, EFI_MEMORY_UC);

  if (!board_.dxeServicesTable) core.InstallConfigurationTable(published::EFI_DXE_SERVICES_TABLE_GUID, nullptr);

  HobListBuilder hobs;
  if (board_.pmTimerSettledHob) hobs.AddGuid(kPmTimerSettledHobGuid, nullptr, 0);
  for (const auto& add : board_.hobs) add(hobs);
  if (board_.hobList) core.InstallHobList(hobs);

  pcd_ = std::make_unique<PcdDatabase>();
  if (board_.pcdProtocols) pcd_->Install(core);

  // Non-volatile variables of the previous boot are there before anything else runs.
  if (kept != nullptr)
    for (const Variable& v : *kept) core.Variables().Put(v.name, v.guid, v.attributes, v.data);

  for (const auto& step : board_.setup) step(*this);
  nextPhase_ = 0;
  phases_.clear();
  runs_.clear();
  openRuns_.clear();
  drivers_.clear();
  leaksAtExit_.clear();
}

LogMarks Platform::Marks() const {
  LogMarks m;
  // The table's size functions only read the logs.
  auto& self = const_cast<Platform&>(*this);
  for (const LogKindEntry& kind : kLogKinds) m.at[static_cast<size_t>(kind.kind)] = kind.size(self);
  m.timeNs = machine_->NowNs();
  return m;
}

bool Platform::CountsGuestInstructions() const { return runtime_ && ImageRuntimeCountsInstructions(*runtime_); }

std::vector<std::pair<std::string, uint64_t>> Platform::GuestInstructionsByImage() const {
  if (!runtime_) return {};
  return ImageRuntimeInstructionsByImage(*runtime_);
}

bool Platform::HasRun(Phase phase) const {
  return std::any_of(phases_.begin(), phases_.end(), [&](const PhaseRecord& r) { return r.phase == phase; });
}

// A poll runs the same notification (and what it calls) millions of times before a dead loop is
// seen; one set of records stands for a stretch of them, so the timeline stays small. A run that
// has just ended joins the sibling before it when both, with everything run inside them, are alike
// record for record, wrote nothing, and the earlier one ended where this one began.
void Platform::FoldRepeatedRun(size_t index) {
  const size_t depth = runs_[index].depth;
  size_t sibling = index;
  while (sibling > 0 && runs_[sibling - 1].depth > depth) --sibling;
  if (sibling == 0 || runs_[sibling - 1].depth != depth) return;
  const size_t earlier = sibling - 1;
  const size_t size = index - earlier;  // records of the earlier run's subtree
  if (runs_.size() - index != size) return;
  auto alike = [](const RunRecord& a, const RunRecord& b) {
    return a.phase == b.phase && a.depth == b.depth && !a.halted && !b.halted && a.run.kind == b.run.kind &&
           a.run.agent == b.run.agent && a.run.trigger == b.run.trigger &&
           std::memcmp(&a.run.triggerGuid, &b.run.triggerGuid, sizeof(EFI_GUID)) == 0 && a.run.tpl == b.run.tpl &&
           a.begin.at == a.end.at && b.begin.at == b.end.at;
  };
  if (runs_[earlier].end.at != runs_[index].begin.at) return;
  for (size_t k = 0; k < size; ++k)
    if (!alike(runs_[earlier + k], runs_[index + k])) return;
  for (size_t k = 0; k < size; ++k) {
    runs_[earlier + k].end = runs_[index + k].end;
    runs_[earlier + k].repeats += runs_[index + k].repeats;
  }
  runs_.resize(index);
}

void Platform::Boot() { RunThrough(Phase::VirtualAddressChange); }

void Platform::RunThrough(Phase last) {
  while (nextPhase_ < std::size(kAllPhases)) {
    const Phase phase = kAllPhases[nextPhase_];
    if (static_cast<int>(phase) > static_cast<int>(last)) break;
    ++nextPhase_;
    RunPhase(phase);
  }
}

void Platform::RunPhase(Phase phase) {
  PhaseRecord record{phase, Marks(), {}};
  inPhase_ = true;
  // A dead loop of driver code comes back here: the frames in between are abandoned, as the
  // processor would abandon them, and the timeline ends in this phase.
  const int jumped = setjmp(haltJump_);
  if (jumped == 0) {
    RunPhaseBody(phase);
  } else {
    halted_ = jumped == 1;
    haltPhase_ = phase;
    machine_->ReturnToBootProcessor();
    nextPhase_ = std::size(kAllPhases);
  }
  record.end = Marks();
  costs_.CloseAll();
  // Runs the halt abandoned end where the processor stopped.
  for (; !openRuns_.empty(); openRuns_.pop_back()) {
    runs_[openRuns_.back()].end = record.end;
    runs_[openRuns_.back()].halted = true;
  }
  inPhase_ = false;
  phases_.push_back(record);
}

void Platform::RunPhaseBody(Phase phase) {
  if (auto it = board_.steps.find(phase); it != board_.steps.end())
    for (const auto& step : it->second) step(*this);
  Core& core = *core_;
  switch (phase) {
    case Phase::DriverEntry:
      EnterDrivers();
      CheckArchitecturalProtocols();
      break;
    case Phase::EndOfDxe: core.SignalEventGroup(published::EFI_END_OF_DXE_EVENT_GROUP_GUID); break;
    case Phase::ReadyToLock: core.InstallProtocol(nullptr, kDxeSmmReadyToLockProtocolGuid, nullptr); break;
    case Phase::Connect: break;
    case Phase::AllDriversConnected: core.InstallProtocol(nullptr, kAllDriversConnectedProtocolGuid, nullptr); break;
    case Phase::ReadyToBoot: core.SignalEventGroup(published::EFI_EVENT_GROUP_READY_TO_BOOT); break;
    case Phase::ExitBootServices:
      leaksAtExit_ = FindLeaks();
      if (!core.LoaderExitBootServices()) {
        // A loader that cannot exit boot services stops: it has no memory map it may trust.
        halted_ = true;
        haltPhase_ = phase;
        haltAgent_ = "OS loader";
        const auto& attempts = core.ExitBootServicesAttempts();
        haltReason_ =
            "ExitBootServices failed " + std::to_string(attempts.size()) + " times, the map key stale each time";
        nextPhase_ = std::size(kAllPhases);
      }
      break;
    case Phase::VirtualAddressChange:
      if (!core.BootServicesExited()) {
        core.VirtualAddressChange();
      } else if (!core.LoaderSetVirtualAddressMap(board_.virtualAddressChange)) {
        // A runtime service faulted under the OS: it stops there.
        halted_ = true;
        haltPhase_ = phase;
        haltAgent_ = "OS loader";
        haltReason_ = core.VirtualAddressChangeResult().stopReason;
        nextPhase_ = std::size(kAllPhases);
      }
      break;
  }
  if (auto it = board_.stepsAfter.find(phase); it != board_.stepsAfter.end())
    for (const auto& step : it->second) step(*this);
}

std::string Platform::AddressText(uint64_t address) const {
  const auto* a = reinterpret_cast<const uint8_t*>(address);
  for (const auto& module : modules_) {
    const uint8_t* base = module->LoadBase();
    if (base == nullptr) continue;
    for (const auto& ranges : {module->CodeRanges(), module->WritableRanges()})
      for (const auto& r : ranges)
        if (a >= r.begin && a < r.end && a >= base) return module->Name() + "+" + Hex(static_cast<uint64_t>(a - base));
  }
  if (kind_ == DriverKind::kModules) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void* stack = nullptr;
      size_t size = 0;
      const bool known = pthread_attr_getstack(&attributes, &stack, &size) == 0;
      pthread_attr_destroy(&attributes);
      const auto* low = static_cast<const uint8_t*>(stack);
      if (known && a >= low && a < low + size) return "host stack";
    }
  }
  return Hex(address);
}

void Platform::EnterDrivers() {
  // Code ranges of the modules loaded so far name the image a service call comes from.
  core_->SetCallerResolver([this](const void* address) -> std::string {
    const auto* a = static_cast<const uint8_t*>(address);
    for (const auto& module : modules_)
      for (const auto& r : module->CodeRanges())
        if (a >= r.begin && a < r.end) return module->Name();
    return loader_ ? ImageLoaderOwnerOf(*loader_, address) : "";
  });
  core_->SetImageDataResolver([this](const void* address) -> std::string {
    const auto* a = static_cast<const uint8_t*>(address);
    for (const auto& module : modules_)
      for (const auto& r : module->WritableRanges())
        if (a >= r.begin && a < r.end) return module->Name();
    return "";
  });
  for (const std::string& name : board_.drivers) {
    DriverRun run;
    run.name = name;
    std::unique_ptr<DriverModule> module;
    if (kind_ == DriverKind::kImages) {
      if (!runtime_) runtime_ = AcquireImageRuntime(*machine_);
      if (!loader_ && ImageRuntimeReady(*runtime_)) {
        // Images the drivers and the boot manager load run in the same emulator.
        loader_ = MakeImageLoader(*runtime_, *core_);
        core_->SetImageServices(ImageLoaderServices(*loader_));
      }
      module = LoadDriverImage(*runtime_, moduleDirectory_, name);
    } else {
      module = std::make_unique<LoadableModule>(moduleDirectory_, name);
    }
    run.loaded = module->Loaded();
    run.loadError = module->Error();
    // Known before its entry runs, so that the resolvers name it for what it registers there.
    modules_.push_back(std::move(module));
    DriverModule& entered = *modules_.back();
    if (run.loaded) {
      run.image = core_->CreateImageHandle(name);
      entered.Attach(*core_, run.image);
      run.status = core_->StartImage(run.image, entered.Entry());
      if (EFI_ERROR(run.status)) {
        entered.Unload();
        run.unloaded = true;
      }
    }
    drivers_.push_back(run);
  }
}

// What a DXE foundation does once the dispatcher has nothing left to start: every architectural
// protocol must be there before the boot manager runs (the boot manager's phases, from the end of
// DXE on, are the rest of the timeline). A missing one means services the core relies on, or the
// security checks of every image the boot manager loads, are not there: the core names them and
// stops, rather than boot without them.
void Platform::CheckArchitecturalProtocols() {
  // The list is gone before the jump, which skips the destructors of this frame.
  for (const ArchitecturalProtocol* p : emu::MissingArchitecturalProtocols(*core_))
    missingArchitectural_.push_back(p->name);
  if (missingArchitectural_.empty()) return;
  haltAgent_ = kDxeCoreAgent;
  haltProcessor_ = 0;
  std::longjmp(haltJump_, 1);
}

void Platform::Reboot() {
  core_->Variables().Reboot();
  const std::vector<Variable> kept = core_->Variables().All();
  modules_.clear();
  loader_.reset();
  pcd_.reset();
  core_.reset();
  runtime_.reset();
  machine_->Reset();
  machine_->ClearRecords();
  PowerOn(&kept);
}

namespace {
// Reads every aligned 8-byte word of a range, globals of a module included: a conservative scan
// reads past the objects it knows, which an address sanitizer would take for an overflow.
template <class F>
__attribute__((no_sanitize("address"))) void ScanWords(const uint8_t* begin, const uint8_t* end, F& mark) {
  for (const uint8_t* p = begin; p + 8 <= end; p += 8) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    mark(v);
  }
}
}  // namespace

std::vector<Leak> Platform::FindLeaks() const {
  // Conservative reachability, as a leak checker does: every 8-byte word of the roots and of the
  // allocations reached from them that holds an address inside a driver allocation marks it.
  std::vector<Allocation> all = core_->LiveAllocations();
  std::sort(all.begin(), all.end(), [](const Allocation& a, const Allocation& b) { return a.address < b.address; });
  std::set<std::string> driverNames(board_.drivers.begin(), board_.drivers.end());
  std::vector<bool> reached(all.size(), false);
  std::vector<size_t> work;
  auto mark = [&](uint64_t value) {
    auto it =
        std::upper_bound(all.begin(), all.end(), value, [](uint64_t v, const Allocation& a) { return v < a.address; });
    if (it == all.begin()) return;
    --it;
    if (value >= it->address + std::max<uint64_t>(it->size, 1)) return;
    const size_t i = static_cast<size_t>(it - all.begin());
    if (!reached[i]) {
      reached[i] = true;
      work.push_back(i);
    }
  };
  auto scan = [&](const uint8_t* begin, const uint8_t* end) { ScanWords(begin, end, mark); };
  for (const auto& module : modules_)
    for (const auto& r : module->WritableRanges()) scan(r.begin, r.end);
  // What the core itself holds: installed interfaces, configuration tables, event contexts.
  for (const void* p : core_->HeldPointers()) mark(reinterpret_cast<uint64_t>(p));
  // Memory owned by the platform and its services is a root as well.
  for (size_t i = 0; i < all.size(); ++i)
    if (!driverNames.count(all[i].owner) && !reached[i]) {
      reached[i] = true;
      work.push_back(i);
    }
  while (!work.empty()) {
    const Allocation& a = all[work.back()];
    work.pop_back();
    scan(reinterpret_cast<const uint8_t*>(a.address), reinterpret_cast<const uint8_t*>(a.address + a.size));
  }
  std::vector<Leak> leaks;
  for (size_t i = 0; i < all.size(); ++i)
    if (!reached[i]) leaks.push_back({all[i].owner, all[i].address, all[i].size, all[i].type});
  return leaks;
}

}  // namespace emu
