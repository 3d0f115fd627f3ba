// The core object: construction order, the active instance, agents and the records, and the
// host-side operations that forward to the concern that implements them.
#include "platform/core/core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/call_stack.h"
#include "platform/core/core_state.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/memory_space_map.h"
#include "platform/text/published_guids.h"
#include "platform/core/published_values.h"
#include "platform/core/status_code_router.h"
#include "platform/core/variable_store.h"

namespace emu {
namespace {

// The instance that table functions reach through CoreState::Active. A newly constructed core
// takes the slot, and destroying that core leaves null, not an earlier core.
Core* gActiveCore = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CoreState: construction and teardown.

CoreState::CoreState(Core& owner) : core(owner) {
  ReserveArena();
  BuildTables();
}

CoreState::~CoreState() { ReleaseArena(); }

CoreState& CoreState::Active() {
  Core* active = Core::Active();
  // state_ is still null while the CoreState constructor runs, because the pointer is assigned
  // only once make_unique returns. A service called through the table in that window ends here
  // too.
  if (active == nullptr || active->state_ == nullptr) {
    std::fprintf(stderr, "emu::Core: a firmware service was called with no active core\n");
    std::abort();
  }
  return *active->state_;
}

std::string CoreState::Agent() const { return agents.empty() ? std::string(kPlatformAgent) : agents.back(); }

void CoreState::Fault(RuleId rule, std::string service, std::string detail) {
  const Rule& r = RuleOf(rule);
  bool failing = r.kind == RuleClass::kFault;
  for (const std::string& id : expectedRules)
    if (id == r.id) failing = false;
  (failing ? faults : ruleNotes)
      .push_back(ServiceFault{Agent(), std::move(service), std::move(detail), rule, CallStack()});
}

// ---------------------------------------------------------------------------------------------
// Core.

Core::Core() {
  gActiveCore = this;
  state_ = std::make_unique<CoreState>(*this);
  CoreState& s = *state_;
  // The other components of the core need working boot services from here on.
  auto agentSource = [this] { return CurrentAgent(); };
  s.variables = std::make_unique<VariableStore>();
  s.variables->SetAgentSource(agentSource);
  s.memorySpace = std::make_unique<MemorySpaceMap>();
  s.memorySpace->SetAgentSource(agentSource);
  s.coreImage = s.CreateImageHandle("core", nullptr);
  s.statusCodes = std::make_unique<StatusCodeRouter>(s.bs);
  s.statusCodes->SetAgentSource(agentSource);
  s.statusCodes->SetCallGuard([&s](const void* code) { return s.CallsUnloadedImage(code, "status-code listener"); });
  // A listener's call is a run of the image whose code it is (of whoever reports, for host code).
  s.statusCodes->SetRunHook([&s](const void* code, bool begin) {
    std::string agent = s.callerResolver ? s.callerResolver(code) : std::string();
    if (agent.empty()) agent = s.Agent();
    if (begin)
      s.RunBegins(RunKind::kNotification, agent, "status-code listener");
    else
      s.RunEnds(RunKind::kNotification, agent);
  });
  EFI_HANDLE statusCodeHandle =
      InstallProtocol(nullptr, published::EFI_RSC_HANDLER_PROTOCOL_GUID, s.statusCodes->RscHandlerProtocol());
  InstallProtocol(statusCodeHandle, published::EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID,
                  s.statusCodes->StatusCodeProtocol());
  s.InstallConfigurationTable(&published::EFI_DXE_SERVICES_TABLE_GUID, s.ds);
}

Core::~Core() {
  // Components may still call boot services while they go (closing their events), so they are
  // destroyed while the core is still active and complete.
  state_->statusCodes.reset();
  state_->memorySpace.reset();
  state_->variables.reset();
  // reset() clears the pointer before it runs the destructor, so from here on a service call that
  // reaches CoreState::Active aborts. That is why the components had to go first.
  state_.reset();
  // A core constructed after this one has taken the slot and must keep it.
  if (gActiveCore == this) gActiveCore = nullptr;
}

Core* Core::Active() { return gActiveCore; }

EFI_SYSTEM_TABLE* Core::SystemTable() { return state_->st; }
EFI_BOOT_SERVICES* Core::BootServices() { return state_->bs; }
EFI_RUNTIME_SERVICES* Core::RuntimeServices() { return state_->rt; }
EFI_DXE_SERVICES* Core::DxeServices() { return state_->ds; }
VariableStore& Core::Variables() { return *state_->variables; }
MemorySpaceMap& Core::MemorySpace() { return *state_->memorySpace; }
StatusCodeRouter& Core::StatusCodes() { return *state_->statusCodes; }

EFI_HANDLE Core::CreateImageHandle(const std::string& name) {
  return state_->CreateImageHandle(name, state_->coreImage);
}
EFI_STATUS Core::StartImage(EFI_HANDLE image, EFI_IMAGE_ENTRY_POINT entry) { return state_->StartImage(image, entry); }
std::string Core::CurrentAgent() const { return state_->Agent(); }
std::string Core::InterruptedAgent() const {
  const auto& agents = state_->agents;
  return agents.size() >= 2 ? agents[agents.size() - 2] : std::string(kPlatformAgent);
}

std::string Core::ImageName(EFI_HANDLE image) const {
  auto it = state_->images.find(image);
  return it == state_->images.end() ? std::string() : it->second.name;
}

EFI_LOADED_IMAGE_PROTOCOL* Core::LoadedImage(EFI_HANDLE image) const {
  auto it = state_->images.find(image);
  return it == state_->images.end() ? nullptr : it->second.loadedImage;
}

EFI_HANDLE Core::CoreImageHandle() const { return state_->coreImage; }
EFI_HANDLE Core::CreateImageHandle(const std::string& name, EFI_HANDLE parent) {
  return state_->CreateImageHandle(name, parent);
}
void Core::SetImageServices(ImageServices* services) { state_->imageServices = services; }
void Core::ForgetImage(EFI_HANDLE image) {
  auto it = state_->images.find(image);
  if (it == state_->images.end() || it->second.unloaded) return;
  state_->UninstallProtocolInterface(image, &published::EFI_LOADED_IMAGE_PROTOCOL_GUID, it->second.loadedImage);
  it->second.unloaded = true;
  state_->unloadedImages.insert(it->second.name);
}

Core::AgentScope::AgentScope(Core& core, const std::string& agent) : core_(core) {
  // Compared before the push, while Agent() still names the enclosing agent. A scope nested inside
  // one of the same name is pushed as well but does not count as a new run.
  run_ = core_.state_->Agent() != agent;
  core_.state_->agents.push_back(agent);
  if (run_) core_.state_->RunBegins(RunKind::kComponent, agent);
}
Core::AgentScope::~AgentScope() {
  // Reported before the pop, so that Agent() is still the agent whose run ends. Scopes must close
  // in reverse order of opening for this to hold.
  if (run_) core_.state_->RunEnds(RunKind::kComponent, core_.state_->Agent());
  core_.state_->agents.pop_back();
}

void Core::SetRunObserver(std::function<void(const CodeRun&, bool)> observer) {
  state_->runObserver = std::move(observer);
}

const char* RunKindName(RunKind kind) {
  switch (kind) {
    case RunKind::kEntry: return "entry";
    case RunKind::kNotification: return "notification";
    case RunKind::kComponent: return "component";
  }
  return "?";
}

EFI_HANDLE Core::InstallProtocol(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface) {
  EFI_HANDLE h = handle;
  const size_t found = state_->faults.size() + state_->ruleNotes.size();
  EFI_STATUS status = state_->InstallProtocolInterface(&h, &protocol, EFI_NATIVE_INTERFACE, interface);
  // A protocol already on the handle is recorded by the install itself.
  if (EFI_ERROR(status) && found != state_->faults.size() + state_->ruleNotes.size()) return nullptr;
  if (EFI_ERROR(status)) {
    state_->Fault(RuleId::kDuplicateInstall, "InstallProtocol",
                  "install of " + GuidText(protocol) + " failed: " + StatusText(status));
    return nullptr;
  }
  return h;
}

void Core::InstallConfigurationTable(const EFI_GUID& guid, void* table) {
  EFI_STATUS status = state_->InstallConfigurationTable(&guid, table);
  if (EFI_ERROR(status) && table != nullptr)
    state_->Fault(RuleId::kDuplicateInstall, "InstallConfigurationTable", GuidText(guid) + ": " + StatusText(status));
}

void* Core::FindConfigurationTable(const EFI_GUID& guid) const { return state_->FindConfigurationTable(guid); }
void Core::SignalEventGroup(const EFI_GUID& group) { state_->SignalGroup(group); }

void Core::InstallHobList(const HobListBuilder& hobs) {
  CoreState& s = *state_;
  void* list = hobs.Build([&s](size_t size) { return s.InternalAllocate(published::EfiBootServicesData, size); });
  InstallConfigurationTable(published::EFI_HOB_LIST_GUID, list);
}

void Core::ExitBootServices() { state_->ExitBootServices(false, 0); }
void Core::VirtualAddressChange() { state_->VirtualAddressChange(); }
bool Core::BootServicesExited() const { return state_->exited; }

// The revision is part of each header that the CRC covers, so the three checksums are recomputed
// after the change. The DXE services table is left as it is.
void Core::SetSystemTableRevision(UINT32 revision) {
  CoreState& s = *state_;
  s.st->Hdr.Revision = revision;
  s.bs->Hdr.Revision = revision;
  s.rt->Hdr.Revision = revision;
  s.UpdateCrc(&s.bs->Hdr);
  s.UpdateCrc(&s.rt->Hdr);
  s.UpdateCrc(&s.st->Hdr);
}

void Core::SetConsoles(EFI_HANDLE conInHandle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn, EFI_HANDLE conOutHandle,
                       EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut) {
  EFI_SYSTEM_TABLE* st = state_->st;
  st->ConsoleInHandle = conInHandle;
  st->ConIn = conIn;
  st->ConsoleOutHandle = conOutHandle;
  st->ConOut = conOut;
  // Standard error shares the output console, so text written to StdErr arrives at conOut.
  st->StandardErrorHandle = conOutHandle;
  st->StdErr = conOut;
  state_->UpdateCrc(&st->Hdr);
}

void Core::SetStallHook(std::function<void(UINT64)> hook) { state_->stallHook = std::move(hook); }
void Core::SetResetHook(std::function<void(const ResetCall&)> hook) { state_->resetHook = std::move(hook); }
void Core::AdvanceTimers(UINT64 units100ns) { state_->AdvanceTimers(units100ns); }
UINT64 Core::TimerClock() const { return state_->timerClock; }
void Core::SetTime(const EFI_TIME& time) { state_->time = time; }
EFI_TIME Core::Time() const { return state_->time; }
void Core::SetImageDataResolver(std::function<std::string(const void*)> resolver) {
  state_->imageDataResolver = std::move(resolver);
}

void Core::SetCallerResolver(std::function<std::string(const void* codeAddress)> resolver) {
  state_->callerResolver = std::move(resolver);
}

// Names the image that holds the address, and falls back to the current agent when there is no
// resolver or it knows no image there. Unlike CallerScope it leaves the agent stack untouched.
std::string Core::CallerAgent(const void* returnAddress) const {
  if (state_->callerResolver) {
    std::string image = state_->callerResolver(returnAddress);
    if (!image.empty()) return image;
  }
  return CurrentAgent();
}

CallerScope::CallerScope(CoreState& state, const void* returnAddress) : state_(state) {
  if (!state.callerResolver) return;
  std::string image = state.callerResolver(returnAddress);
  // Nothing is pushed for code outside the known images or for an image that is already the
  // current agent, so a driver calling from its own entry adds no duplicate.
  if (image.empty() || image == state.Agent()) return;
  state.agents.push_back(std::move(image));
  pushed_ = true;
}

CallerScope::~CallerScope() {
  // Pops only what this scope pushed; otherwise it would remove the agent of an enclosing scope.
  if (pushed_) state_.agents.pop_back();
}

void Core::SetRunningProcessor(std::function<size_t()> running) { state_->runningProcessor = std::move(running); }
const std::vector<ApServiceCall>& Core::ApServiceCalls() const { return state_->apServiceCalls; }

void Core::SetConnectHook(std::function<EFI_STATUS(const ControllerCall&)> hook) {
  state_->connectHook = std::move(hook);
}

// Never returns a failure: host code has no recovery path for one, so the process is aborted with
// a message.
void* Core::AllocatePoolHost(EFI_MEMORY_TYPE type, size_t size) {
  void* buffer = nullptr;
  EFI_STATUS status = state_->AllocatePool(type, size, &buffer, AllocKind::kHost);
  if (EFI_ERROR(status)) {
    std::fprintf(stderr, "emu::Core: host pool allocation of %zu bytes failed\n", size);
    std::abort();
  }
  return buffer;
}

void Core::FreePoolHost(void* buffer) { state_->FreePool(buffer); }
std::vector<Allocation> Core::LiveAllocations() const { return state_->LiveAllocations(); }
void Core::FailAllocation(UINT64 k) {
  // k counts from now, while failAt is an absolute allocation number: with 10 allocations counted,
  // k = 3 stores 13. Zero disarms the injection.
  state_->failAt = k == 0 ? 0 : state_->allocationCount + k;
  state_->failOnward = false;
}
void Core::FailAllocationsFrom(UINT64 k) {
  state_->failAt = k == 0 ? 0 : state_->allocationCount + k;
  // Differs from FailAllocation only in this flag; k = 0 clears it together with failAt.
  state_->failOnward = k != 0;
}
UINT64 Core::AllocationCount() const { return state_->allocationCount; }
const std::vector<FailedAllocation>& Core::FailedAllocations() const { return state_->failedAllocations; }

void Core::SetExpectedRules(std::vector<std::string> ids) { state_->expectedRules = std::move(ids); }
const std::vector<ServiceFault>& Core::RuleNotes() const { return state_->ruleNotes; }
const std::vector<ServiceFault>& Core::Faults() const { return state_->faults; }
void Core::ClearFaults() { state_->faults.clear(); }
const std::vector<ProtocolEvent>& Core::ProtocolEvents() const { return state_->protocolEvents; }
const std::vector<MissingProtocol>& Core::MissingProtocols() const { return state_->missingProtocols; }

void CoreState::NoteMissingProtocol(const char* service, const EFI_GUID* protocol) {
  if (protocol == nullptr) return;
  const std::string agent = Agent();
  for (MissingProtocol& m : missingProtocols)
    if (m.agent == agent && m.service == service && std::memcmp(&m.protocol, protocol, sizeof(EFI_GUID)) == 0) {
      ++m.times;
      return;
    }
  missingProtocols.push_back(MissingProtocol{agent, service, *protocol});
}
const std::vector<TableEvent>& Core::TableEvents() const { return state_->tableEvents; }
const std::vector<ControllerCall>& Core::ControllerCalls() const { return state_->controllerCalls; }
const std::vector<ResetCall>& Core::ResetCalls() const { return state_->resetCalls; }
void Core::RecordImageVerdict(ImageVerdict verdict) { state_->imageVerdicts.push_back(std::move(verdict)); }
const std::vector<ImageVerdict>& Core::ImageVerdicts() const { return state_->imageVerdicts; }
EFI_TPL Core::CurrentTpl() const { return state_->tpl; }

std::vector<LiveEvent> Core::LiveEvents() const {
  std::vector<LiveEvent> out;
  for (const auto& [id, e] : state_->events)
    out.push_back(LiveEvent{id, e->owner, e->type, e->tpl, e->inGroup, e->group, e->context});
  return out;
}

// Gathers the non-null pointers held by protocol interfaces, configuration tables and event
// contexts. A pointer held in several places appears once for each of them.
std::vector<const void*> Core::HeldPointers() const {
  const CoreState& s = *state_;
  std::vector<const void*> out;
  for (const auto& [handle, record] : s.handles)
    for (const auto& iface : record.protocols)
      if (iface.interface != nullptr) out.push_back(iface.interface);
  for (UINTN i = 0; i < s.st->NumberOfTableEntries; ++i)
    if (s.st->ConfigurationTable[i].VendorTable != nullptr) out.push_back(s.st->ConfigurationTable[i].VendorTable);
  for (const auto& [id, e] : s.events)
    if (e->context != nullptr) out.push_back(e->context);
  return out;
}

// The standard reflected CRC-32, as used in UEFI table headers; an empty input gives 0.
UINT32 Crc32(const void* data, size_t size) {
  static const std::array<UINT32, 256> kTable = [] {
    std::array<UINT32, 256> table{};
    for (UINT32 i = 0; i < 256; ++i) {
      UINT32 c = i;
      // Runs one byte value through eight single-bit steps. For i = 0x80, seven shifts bring it
      // down to 1 and the eighth step gives 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  UINT32 crc = 0xFFFFFFFFu;
  const auto* bytes = static_cast<const UINT8*>(data);
  for (size_t i = 0; i < size; ++i) crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace emu
