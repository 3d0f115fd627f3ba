// The virtual address change as firmware and an operating system make it between them.
//
// SetVirtualAddressMap takes the OS's map of the runtime ranges (UEFI 2.10 section 8.4), runs the
// virtual-address-change notifications, in which ConvertPointer turns a physical address inside
// a runtime range into its virtual one, and converts the core's own pointers of the system table.
// Then the OS maps runtime memory at the new addresses only: the pages are moved there (mremap,
// so whatever a driver stored keeps its contents) and the old range holds an inaccessible
// placeholder. Runtime code that follows a pointer nobody converted meets the placeholder: the
// fault handler records the agent and the address and ends the runtime service call.
//
// Boot-services memory is the OS's after ExitBootServices. When the OS reclaims it (after the
// virtual address change, or at ExitBootServices), its pages become inaccessible too; a touch
// before that point (a warning) or after it (a fault) is recorded and the page made accessible
// again, so that the code that touched it runs on.
//
// Host code cannot move: a host module's code and globals stay where they are, and the core's
// service functions are host code, so only pointers into runtime memory the arena holds are
// converted. In image mode the runtime sees the same moves through the remap listener.
#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstring>

#include "platform/core/core_state.h"
#include "platform/text/published_guids.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"

namespace emu {
namespace {

constexpr UINT64 kPage = EFI_PAGE_SIZE;
constexpr size_t kStrayCapacity = 256;  // findings the handler keeps before the core reports them

bool IsRuntime(UINT32 type) {
  return type == published::EfiRuntimeServicesCode || type == published::EfiRuntimeServicesData;
}
bool IsBootServices(UINT32 type) {
  return type == published::EfiBootServicesCode || type == published::EfiBootServicesData;
}

// The handler's view of the core while runtime memory is moved or boot-services memory taken
// back (null otherwise), and the place a stopped runtime call returns to.
CoreState* gWindow = nullptr;
sigjmp_buf* gStopJump = nullptr;
struct sigaction gPrevious;

void OnSegv(int signal, siginfo_t* info, void* raw) {
  const auto address = reinterpret_cast<UINT64>(info->si_addr);
  RuleId rule{};
  if (gWindow != nullptr && gWindow->ClassifyStray(address, &rule)) {
    const auto* context = static_cast<const ucontext_t*>(raw);
    const void* code = reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
    const char* agent = gWindow->agents.empty() ? kPlatformAgent.data() : gWindow->agents.back().c_str();
    gWindow->RecordStray(address, code, rule, agent);
    if (rule != RuleId::kUnconvertedPointer) return;  // the page is accessible again: the access is retried
    if (gStopJump != nullptr) siglongjmp(*gStopJump, 1);
  }
  // Not ours: whatever handled the signal before does, or the default action on the retry.
  if (gPrevious.sa_flags & SA_SIGINFO) {
    gPrevious.sa_sigaction(signal, info, raw);
  } else if (gPrevious.sa_handler == SIG_DFL || gPrevious.sa_handler == SIG_IGN) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGSEGV, &dfl, nullptr);
  } else {
    gPrevious.sa_handler(signal);
  }
}

void OpenWindow(CoreState& s) {
  if (gWindow == &s) return;
  s.strays.reserve(kStrayCapacity);
  gWindow = &s;
  struct sigaction action {};
  action.sa_sigaction = OnSegv;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &gPrevious);
}

void CloseWindow(CoreState& s) {
  if (gWindow != &s) return;
  sigaction(SIGSEGV, &gPrevious, nullptr);
  gWindow = nullptr;
}

const char* MemoryTypeName(UINT32 type) {
  switch (type) {
    case published::EfiBootServicesCode: return "EfiBootServicesCode";
    case published::EfiBootServicesData: return "EfiBootServicesData";
    case published::EfiRuntimeServicesCode: return "EfiRuntimeServicesCode";
    case published::EfiRuntimeServicesData: return "EfiRuntimeServicesData";
    default: return "memory";
  }
}

}  // namespace

EFI_STATUS CoreState::SetVirtualAddressMap(UINTN mapSize, UINTN descriptorSize, UINT32 version,
                                           EFI_MEMORY_DESCRIPTOR* map) {
  // Once, and only at runtime.
  if (!exited || virtualMapSet) return EFI_UNSUPPORTED;
  if (map == nullptr || descriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || version != EFI_MEMORY_DESCRIPTOR_VERSION ||
      mapSize % descriptorSize != 0)
    return EFI_INVALID_PARAMETER;
  std::vector<EFI_MEMORY_DESCRIPTOR> given;
  for (UINTN at = 0; at < mapSize; at += descriptorSize) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, reinterpret_cast<const UINT8*>(map) + at, sizeof d);
    if ((d.Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    if (d.VirtualStart % kPage != 0 || d.PhysicalStart % kPage != 0) return EFI_INVALID_PARAMETER;
    given.push_back(d);
  }
  // Every runtime range must have its virtual address.
  for (const auto& [start, block] : pages) {
    if (!IsRuntime(block.type)) continue;
    const UINT64 base = start, end = start + block.pages * kPage;
    const bool covered = std::any_of(given.begin(), given.end(), [&](const EFI_MEMORY_DESCRIPTOR& d) {
      return base >= d.PhysicalStart && end <= d.PhysicalStart + d.NumberOfPages * kPage;
    });
    if (!covered) return EFI_NO_MAPPING;
  }
  virtualMap = std::move(given);
  virtualMapSet = true;
  SignalGroup(published::EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE);
  // The core's own pointers in the system table.
  ConvertPointer(0, reinterpret_cast<void**>(&st->FirmwareVendor));
  ConvertPointer(kEfiOptionalPtr, reinterpret_cast<void**>(&st->ConfigurationTable));
  ConvertPointer(0, reinterpret_cast<void**>(&st->RuntimeServices));
  UpdateCrc(&st->Hdr);
  UpdateCrc(&rt->Hdr);
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::ConvertPointer(UINTN disposition, void** address) {
  if (address == nullptr) return EFI_INVALID_PARAMETER;
  const auto from = reinterpret_cast<UINT64>(*address);
  EFI_STATUS status = EFI_SUCCESS;
  if (from == 0) {
    status = (disposition & kEfiOptionalPtr) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  } else if (virtualMapSet) {
    status = EFI_NOT_FOUND;
    for (const EFI_MEMORY_DESCRIPTOR& d : virtualMap)
      if (from >= d.PhysicalStart && from - d.PhysicalStart < d.NumberOfPages * kPage) {
        *address = reinterpret_cast<void*>(from - d.PhysicalStart + d.VirtualStart);
        status = EFI_SUCCESS;
        break;
      }
  }
  // Before any map the virtual addresses are the physical ones.
  if (!virtualMapSet) return status;
  vaRecord.conversions.push_back(ConvertPointerCall{Agent(), from, reinterpret_cast<UINT64>(*address), status});
  if (status == EFI_NOT_FOUND && CalledByImage()) {
    std::string what = "not allocated";
    for (const auto& [base, p] : pool)
      if (from - base < p.size) what = std::string(MemoryTypeName(p.type)) + " pool of " + p.owner;
    auto block = pages.upper_bound(from);
    if (what == "not allocated" && block != pages.begin() &&
        from - std::prev(block)->first < std::prev(block)->second.pages * kPage)
      what = std::string(MemoryTypeName(std::prev(block)->second.type)) + " of " + std::prev(block)->second.owner;
    Fault(RuleId::kConvertOutsideRuntime, "ConvertPointer", Hex(from) + " (" + what + ") left unconverted");
  }
  return status;
}

bool CoreState::MoveRuntimeMemory() {
  for (const EFI_MEMORY_DESCRIPTOR& d : virtualMap) {
    const UINT64 bytes = d.NumberOfPages * kPage;
    void* target = reinterpret_cast<void*>(d.VirtualStart);
    // The new range must be free in the host: reserve it, then move the pages over the reservation.
    void* reserved =
        mmap(target, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (reserved != target) {
      if (reserved != MAP_FAILED) munmap(reserved, bytes);
      RestoreRuntimeMemory();
      vaRecord.movedBytes = 0;
      return false;
    }
    void* old = reinterpret_cast<void*>(d.PhysicalStart);
    if (mremap(old, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target) != target) {
      munmap(target, bytes);
      RestoreRuntimeMemory();
      vaRecord.movedBytes = 0;
      return false;
    }
    // The old range stays taken, so nothing else of the host lands there before it comes back.
    mmap(old, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    movedRuntime.push_back(MovedRange{d.PhysicalStart, d.VirtualStart, bytes});
    vaRecord.movedBytes += bytes;
    if (remapListener) remapListener(d.PhysicalStart, d.PhysicalStart + bytes);
  }
  vaRecord.movedRanges = movedRuntime.size();
  OpenWindow(*this);
  return true;
}

void CoreState::RestoreRuntimeMemory() {
  for (auto it = movedRuntime.rbegin(); it != movedRuntime.rend(); ++it) {
    mremap(reinterpret_cast<void*>(it->virtualStart), it->bytes, it->bytes, MREMAP_MAYMOVE | MREMAP_FIXED,
           reinterpret_cast<void*>(it->physical));
    if (remapListener) {
      remapListener(it->virtualStart, it->virtualStart + it->bytes);
      remapListener(it->physical, it->physical + it->bytes);
    }
  }
  movedRuntime.clear();
  if (reclaim == Reclaim::kNone) CloseWindow(*this);
}

void CoreState::ReclaimBootServicesMemory(Reclaim how) {
  if (reclaimedRanges.empty())
    for (const auto& [base, block] : pages)
      if (IsBootServices(block.type)) reclaimedRanges.push_back(ReclaimedRange{base, block.pages * kPage});
  // Pages a warning made accessible again are taken back with the rest.
  for (const ReclaimedRange& r : reclaimedRanges) {
    mprotect(reinterpret_cast<void*>(r.base), r.bytes, PROT_NONE);
    if (remapListener) remapListener(r.base, r.base + r.bytes);
  }
  reclaim = how;
  OpenWindow(*this);
}

void CoreState::ReturnBootServicesMemory() {
  for (const ReclaimedRange& r : reclaimedRanges) {
    mprotect(reinterpret_cast<void*>(r.base), r.bytes, PROT_READ | PROT_WRITE);
    if (remapListener) remapListener(r.base, r.base + r.bytes);
  }
  reclaimedRanges.clear();
  reclaim = Reclaim::kNone;
  if (movedRuntime.empty()) CloseWindow(*this);
}

bool CoreState::ClassifyStray(UINT64 address, RuleId* rule) const {
  for (const MovedRange& m : movedRuntime)
    if (address - m.physical < m.bytes) {
      *rule = RuleId::kUnconvertedPointer;
      return true;
    }
  if (reclaim == Reclaim::kNone) return false;
  for (const ReclaimedRange& r : reclaimedRanges)
    if (address - r.base < r.bytes) {
      *rule = reclaim == Reclaim::kWarn ? RuleId::kBootServicesMemoryAfterExit : RuleId::kBootServicesMemoryReclaimed;
      return true;
    }
  return false;
}

// Called from the fault handler: no allocation (the vector's room is reserved), no locks.
void CoreState::RecordStray(UINT64 address, const void* code, RuleId rule, const char* agent) {
  if (rule != RuleId::kUnconvertedPointer) {
    // The code that touched it runs on: one finding per page.
    mprotect(reinterpret_cast<void*>(address & ~(kPage - 1)), kPage, PROT_READ | PROT_WRITE);
  }
  if (strays.size() >= strays.capacity()) return;
  StrayRecord r{address, code, rule, {}};
  std::strncpy(r.agent, agent, sizeof r.agent - 1);
  strays.push_back(r);
}

void CoreState::ReportStrays() {
  std::vector<StrayRecord> found;
  found.swap(strays);
  strays.reserve(kStrayCapacity);
  for (const StrayRecord& r : found) {
    // The image whose code touched it, else the agent that was running.
    std::string agent = callerResolver ? callerResolver(r.code) : std::string();
    if (agent.empty()) agent = r.agent;
    std::string detail;
    if (r.rule == RuleId::kUnconvertedPointer) {
      const MovedRange* m = nullptr;
      for (const MovedRange& x : movedRuntime)
        if (r.address - x.physical < x.bytes) m = &x;
      detail = "access at " + Hex(r.address) + ", the old address of runtime memory" +
               (m ? " now at " + Hex(r.address - m->physical + m->virtualStart) : std::string()) +
               "; ConvertPointer calls: ";
      std::string calls;
      for (const ConvertPointerCall& c : vaRecord.conversions)
        calls += (calls.empty() ? "" : ", ") + c.agent + " " + Hex(c.from) + " -> " +
                 (EFI_ERROR(c.status) ? StatusText(c.status) : Hex(c.to));
      detail += calls.empty() ? "none" : calls;
    } else {
      std::string what = "memory";
      auto block = pages.upper_bound(r.address);
      if (block != pages.begin()) {
        --block;
        if (r.address - block->first < block->second.pages * kPage)
          what = std::string(MemoryTypeName(block->second.type)) + " of " + block->second.owner;
      }
      for (const auto& [base, p] : pool)
        if (r.address - base < p.size) what = std::string(MemoryTypeName(p.type)) + " pool of " + p.owner;
      detail = "access at " + Hex(r.address) + " (" + what + ")";
    }
    agents.push_back(agent);
    Fault(r.rule, r.rule == RuleId::kUnconvertedPointer ? "runtime service" : "memory access", detail);
    agents.pop_back();
  }
}

// ---- The loader's side and the image runtime's (Core) ----

namespace {

constexpr CHAR16 kBootOrder[] = u"BootOrder";

}  // namespace

bool Core::LoaderSetVirtualAddressMap(const VirtualAddressChangeSettings& settings) {
  CoreState& s = *state_;
  VirtualAddressChangeRecord& record = s.vaRecord;
  record = VirtualAddressChangeRecord{};
  record.settings = settings;
  if (!s.exited) return true;
  AgentScope loader(*this, "OS loader");
  // The OS's map: the runtime descriptors of the map it exited boot services with, each moved by
  // the offset.
  const UINTN descriptorSize = s.loaderDescriptorSize;
  const std::vector<UINT8>& map = s.loaderMap;
  std::vector<UINT8> runtime;
  for (size_t at = 0; descriptorSize != 0 && at + descriptorSize <= map.size(); at += descriptorSize) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, map.data() + at, sizeof d);
    if ((d.Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    d.VirtualStart = d.PhysicalStart + settings.offset;
    const size_t end = runtime.size();
    runtime.resize(end + descriptorSize);
    std::memcpy(runtime.data() + end, map.data() + at, descriptorSize);
    std::memcpy(runtime.data() + end, &d, sizeof d);
  }
  const auto physicalSt = reinterpret_cast<UINT64>(s.st);
  CHAR16* const vendor = s.st->FirmwareVendor;
  EFI_CONFIGURATION_TABLE* const configuration = s.st->ConfigurationTable;
  EFI_RUNTIME_SERVICES* const runtimeTable = s.st->RuntimeServices;

  const bool strict = settings.reclaim == BootServicesReclaim::kAtExitBootServices;
  s.ReclaimBootServicesMemory(strict ? CoreState::Reclaim::kFault : CoreState::Reclaim::kWarn);
  record.made = true;
  record.status = s.rt->SetVirtualAddressMap(runtime.size(), descriptorSize, EFI_MEMORY_DESCRIPTOR_VERSION,
                                             reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(runtime.data()));
  s.ReportStrays();
  bool ok = true;
  if (!EFI_ERROR(record.status)) {
    if (!s.MoveRuntimeMemory()) {
      record.stopReason = "the host has no room for runtime memory at offset " + Hex(settings.offset);
      ok = false;
    } else {
      if (!strict) s.ReclaimBootServicesMemory(CoreState::Reclaim::kFault);
      record.systemTableVirtual = physicalSt + settings.offset;
      ok = s.CallRuntimeServices();
    }
  }
  s.ReportStrays();
  // Back at the physical addresses for what follows the boot (the report reads the tables).
  s.RestoreRuntimeMemory();
  s.ReturnBootServicesMemory();
  s.st->FirmwareVendor = vendor;
  s.st->ConfigurationTable = configuration;
  s.st->RuntimeServices = runtimeTable;
  s.UpdateCrc(&s.st->Hdr);
  return ok;
}

// The OS's runtime service calls through the new addresses: the system table where the map put
// it, and the runtime-services table its converted pointer names.
bool CoreState::CallRuntimeServices() {
  auto* table = reinterpret_cast<EFI_SYSTEM_TABLE*>(vaRecord.systemTableVirtual);
  EFI_RUNTIME_SERVICES* const runtime = table->RuntimeServices;
  static EFI_TIME time;
  static UINT8 data[256];
  static EFI_VARIABLE_ATTRIBUTES attributes;
  const size_t agentDepth = agents.size();
  const EFI_TPL savedTpl = tpl;
  constexpr const char* kServices[] = {"GetTime", "GetVariable"};
  sigjmp_buf jump;
  for (const char* service : kServices) {
    vaRecord.runtimeCalls.push_back(RuntimeServiceCall{service, EFI_SUCCESS, true});
    if (sigsetjmp(jump, 1) != 0) {
      // The service followed a pointer to an old address: the OS stops there.
      gStopJump = nullptr;
      agents.resize(agentDepth);
      tpl = savedTpl;
      vaRecord.stopReason = std::string(vaRecord.runtimeCalls.back().service) +
                            " through the new addresses followed a pointer to an old address";
      return false;
    }
    const bool getTime = std::strcmp(service, "GetTime") == 0;
    // The service runs as the image that provides it, if one took the table's member over (the
    // fault handler names that agent when the code that faults is the host's, a library routine
    // the driver called).
    const void* provider =
        getTime ? reinterpret_cast<const void*>(runtime->GetTime) : reinterpret_cast<const void*>(runtime->GetVariable);
    const std::string owner = callerResolver ? callerResolver(provider) : std::string();
    agents.push_back(owner.empty() ? Agent() : owner);
    gStopJump = &jump;
    EFI_STATUS status;
    if (getTime) {
      status = runtime->GetTime(&time, nullptr);
    } else {
      UINTN size = sizeof data;
      status = runtime->GetVariable(kBootOrder, &published::EFI_GLOBAL_VARIABLE, &attributes, &size, data);
    }
    gStopJump = nullptr;
    agents.pop_back();
    vaRecord.runtimeCalls.back().status = status;
    vaRecord.runtimeCalls.back().faulted = false;
  }
  return true;
}

[[noreturn]] void Core::StopRuntimeCall() {
  if (gStopJump != nullptr) siglongjmp(*gStopJump, 1);
  std::abort();  // only a runtime call the loader guards can be stopped
}

std::string_view BootServicesReclaimName(BootServicesReclaim reclaim) {
  return reclaim == BootServicesReclaim::kAtExitBootServices ? "at-exit-boot-services" : "after-virtual-address-change";
}

const VirtualAddressChangeRecord& Core::VirtualAddressChangeResult() const { return state_->vaRecord; }

void Core::SetRemapListener(std::function<void(UINT64, UINT64)> listener) {
  state_->remapListener = std::move(listener);
}

StrayAccess Core::OnStrayAccess(UINT64 address, const void* code, const std::string& agent) {
  CoreState& s = *state_;
  RuleId rule{};
  if (!s.ClassifyStray(address, &rule)) return StrayAccess::kNotOurs;
  s.RecordStray(address, code, rule, agent.c_str());
  return rule == RuleId::kUnconvertedPointer ? StrayAccess::kStopped : StrayAccess::kResumed;
}

}  // namespace emu
