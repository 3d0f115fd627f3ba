#include "platform/boot/platform.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/boot/driver_module.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/memory_space_map.h"
#include "platform/core/status_code_router.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/services/pcd_database.h"
#include "support/frame/constructors.h"
#include "support/trace_channel.h"

namespace emu {

// EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL {60FF8964-E906-41D0-AFED-F241E974E08E}
const EFI_GUID kDxeSmmReadyToLockProtocolGuid = {
    0x60ff8964, 0xe906, 0x41d0, {0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e}};
// Installed by the boot manager once every driver has been connected.
const EFI_GUID kAllDriversConnectedProtocolGuid = {
    0xdbc9fd21, 0xfad8, 0x45b0, {0x9e, 0x78, 0x27, 0x15, 0x88, 0x67, 0xcc, 0x93}};

namespace {
constexpr UINT64 kLowMemoryTop = 0x80000000;  // system memory the GCD map describes below 2 GiB
constexpr UINT64 kPciExpressWindow = 0xC0000000;
constexpr UINT64 kPciExpressWindowSize = 0x20000000;  // both segments
constexpr UINT64 kPlatformMmio = 0xFD000000;
constexpr UINT64 kPlatformMmioSize = 0x03000000;

}  // namespace

Platform::Platform(Board board, std::string moduleDirectory)
    : board_(std::move(board)),
      moduleDirectory_(moduleDirectory.empty() ? DefaultModuleDirectory() : std::move(moduleDirectory)),
      machine_(std::make_unique<Machine>()) {
  for (const auto& [index, value] : board_.cmos) machine_->Cmos().SetByte(index, value);
  PowerOn(nullptr);
}

Platform::~Platform() {
  // Modules go before the core whose tables they may still point into.
  modules_.clear();
  pcd_.reset();
  core_.reset();
}

void Platform::PowerOn(const std::vector<Variable>* kept) {
  ++bootNumber_;
  machine_->TraceEnable().SetPowerOnValue(board_.traceEnable);
  core_ = std::make_unique<Core>();
  Core& core = *core_;
  Machine* machine = machine_.get();
  core.SetStallHook([machine](UINT64 us) { machine->StallMicroseconds(us); });
  halted_ = false;
  reset_ = false;
  haltAgent_.clear();
  core.SetResetHook([this](const ResetCall& call) {
    reset_ = true;
    resetType_ = call.type;
    haltAgent_ = call.agent;
    std::longjmp(haltJump_, 2);
  });
  machine->SetHaltHandler([this] {
    haltAgent_ = core_->CurrentAgent();
    std::longjmp(haltJump_, 1);
  });
  core.SetSystemTableRevision(board_.systemTableRevision);

  // The GCD map of this board: system memory, the PCI Express window, the platform's MMIO.
  MemorySpaceMap& gcd = core.MemorySpace();
  gcd.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0, kLowMemoryTop,
                     EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_XP);
  gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kPciExpressWindow, kPciExpressWindowSize,
                     EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kPlatformMmio, kPlatformMmioSize,
                     EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  gcd.SetMemorySpaceAttributes(kPciExpressWindow, kPciExpressWindowSize, EFI_MEMORY_UC);
  gcd.SetMemorySpaceAttributes(kPlatformMmio, kPlatformMmioSize, EFI_MEMORY_UC);

  if (!board_.dxeServicesTable) core.InstallConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, nullptr);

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
  drivers_.clear();
  leaksAtExit_.clear();
}

LogMarks Platform::Marks() const {
  LogMarks m;
  m.outputs = machine_->Outputs().size();
  m.unmapped = machine_->UnmappedAccesses().size();
  m.timeNs = machine_->NowNs();
  if (core_) {
    m.variableWrites = core_->Variables().Writes().size();
    m.protocolEvents = core_->ProtocolEvents().size();
    m.tableEvents = core_->TableEvents().size();
    m.faults = core_->Faults().size();
    m.statusCodes = core_->StatusCodes().Reported().size();
    m.attributeChanges = core_->MemorySpace().Changes().size();
  }
  if (pcd_) m.pcdWrites = pcd_->Writes().size();
  return m;
}

bool Platform::HasRun(Phase phase) const {
  return std::any_of(phases_.begin(), phases_.end(), [&](const PhaseRecord& r) { return r.phase == phase; });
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
  // A dead loop of driver code comes back here: the frames in between are abandoned, as the
  // processor would abandon them, and the timeline ends in this phase.
  const int jumped = setjmp(haltJump_);
  if (jumped == 0) {
    RunPhaseBody(phase);
  } else {
    halted_ = jumped == 1;
    haltPhase_ = phase;
    nextPhase_ = std::size(kAllPhases);
  }
  record.end = Marks();
  phases_.push_back(record);
}

void Platform::RunPhaseBody(Phase phase) {
  if (auto it = board_.steps.find(phase); it != board_.steps.end())
    for (const auto& step : it->second) step(*this);
  Core& core = *core_;
  switch (phase) {
    case Phase::DriverEntry:
      EnterDrivers();
      break;
    case Phase::EndOfDxe:
      core.SignalEventGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
      break;
    case Phase::ReadyToLock:
      core.InstallProtocol(nullptr, kDxeSmmReadyToLockProtocolGuid, nullptr);
      break;
    case Phase::Connect:
      break;
    case Phase::AllDriversConnected:
      core.InstallProtocol(nullptr, kAllDriversConnectedProtocolGuid, nullptr);
      break;
    case Phase::ReadyToBoot:
      core.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
      break;
    case Phase::ExitBootServices:
      leaksAtExit_ = FindLeaks();
      core.ExitBootServices();
      break;
    case Phase::VirtualAddressChange:
      core.VirtualAddressChange();
      break;
  }
}

void Platform::EnterDrivers() {
  // Code ranges of the modules loaded so far name the image a service call comes from.
  core_->SetCallerResolver([this](const void* address) -> std::string {
    const auto* a = static_cast<const uint8_t*>(address);
    for (const auto& module : modules_)
      for (const auto& r : module->CodeRanges())
        if (a >= r.begin && a < r.end) return module->Name();
    return "";
  });
  for (const std::string& name : board_.drivers) {
    DriverRun run;
    run.name = name;
    auto module = std::make_unique<DriverModule>(moduleDirectory_, name);
    run.loaded = module->Loaded();
    run.loadError = module->Error();
    if (run.loaded) {
      run.image = core_->CreateImageHandle(name);
      run.status = core_->StartImage(run.image, module->Entry());
      if (EFI_ERROR(run.status)) {
        module->Unload();
        run.unloaded = true;
      }
    }
    modules_.push_back(std::move(module));
    drivers_.push_back(run);
  }
}

void Platform::Reboot() {
  core_->Variables().Reboot();
  const std::vector<Variable> kept = core_->Variables().All();
  modules_.clear();
  pcd_.reset();
  core_.reset();
  machine_->Reset();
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
    auto it = std::upper_bound(all.begin(), all.end(), value,
                               [](uint64_t v, const Allocation& a) { return v < a.address; });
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
