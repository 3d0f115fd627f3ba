#include "platform/services/mp_services.h"

#include <algorithm>
#include <string>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/machine/machine.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/memory.h"

namespace emu {

MpServices::MpServices(Core& core, Machine& machine, MpTopology topology)
    : core_(core), machine_(machine), topology_(topology) {
  interface_.protocol = {GetNumberOfProcessorsThunk,
                         GetProcessorInfoThunk,
                         StartupAllApsThunk,
                         StartupThisApThunk,
                         SwitchBspThunk,
                         EnableDisableApThunk,
                         WhoAmIThunk};
  interface_.owner = this;
  // Both values are used as divisors in GetProcessorInfo, so zero is replaced by one.
  if (topology_.threadsPerCore == 0) topology_.threadsPerCore = 1;
  if (topology_.coresPerPackage == 0) topology_.coresPerPackage = 1;
}

MpServices::~MpServices() = default;

void MpServices::Install() {
  core_.InstallProtocol(nullptr, published::EFI_MP_SERVICES_PROTOCOL_GUID, &interface_.protocol);
  // Notified ahead of the drivers' ready-to-boot work (TPL_NOTIFY runs before TPL_CALLBACK).
  (void)core_.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnReadyToBoot, this,
                                            &published::EFI_EVENT_GROUP_READY_TO_BOOT, &readyToBootEvent_);
}

// Once set, the flag makes both start functions refuse a wait event; blocking calls go on working.
void EFIAPI MpServices::OnReadyToBoot(EFI_EVENT, VOID* context) {
  static_cast<MpServices*>(context)->readyToBoot_ = true;
}

// The cast is valid only while protocol is the first member of Interface.
MpServices* MpServices::OwnerOf(EFI_MP_SERVICES_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  return reinterpret_cast<Interface*>(This)->owner;
}

size_t MpServices::CpuCount() const { return machine_.CpuCount(); }
size_t MpServices::Current() const { return machine_.CurrentCpuIndex(); }

// Grows the table up to the processor asked for. Growing may move the entries, so do not keep a
// reference across a call for a higher number.
MpServices::ProcessorState& MpServices::State(size_t processor) {
  if (processors_.size() <= processor) processors_.resize(processor + 1);
  return processors_[processor];
}

// Read-only counterpart of State: null means there is no such processor, and one that was never
// touched gets the shared default state without growing the table.
const MpServices::ProcessorState* MpServices::StateIf(size_t processor) const {
  static const ProcessorState kFresh;
  if (processor >= CpuCount()) return nullptr;
  return processor < processors_.size() ? &processors_[processor] : &kFresh;
}

void MpServices::SetEnabled(size_t processor, bool enabled) { State(processor).enabled = enabled; }
bool MpServices::Enabled(size_t processor) const {
  const ProcessorState* s = StateIf(processor);
  // The BSP counts as enabled whatever its flag says, so SetEnabled(false) on it has no effect
  // here.
  return s != nullptr && (processor == bsp_ || s->enabled);
}
void MpServices::SetHealthy(size_t processor, bool healthy) { State(processor).healthy = healthy; }
bool MpServices::Healthy(size_t processor) const {
  const ProcessorState* s = StateIf(processor);
  return s != nullptr && s->healthy;
}
void MpServices::SetBusy(size_t processor, bool busy) { State(processor).busy = busy; }

// Opens the record before the arguments are checked, so refused calls show up too. The agent and
// the calling processor are captured now, while they are still those of the caller.
MpServicesCall& MpServices::Begin(const char* member) {
  MpServicesCall call;
  call.member = member;
  call.agent = core_.CurrentAgent();
  call.caller = Current();
  calls_.push_back(call);
  // A late call is noted as a fault but not stopped; the member still runs and returns its normal
  // status.
  if (core_.BootServicesExited()) faults_.push_back({member, Current(), "called after ExitBootServices", {}});
  return calls_.back();
}

// Runs the procedure on one AP, returns the emulated time it took in nanoseconds, and records a
// fault if the procedure entered boot services.
uint64_t MpServices::RunOnAp(const char* member, size_t processor, EFI_AP_PROCEDURE procedure, VOID* argument) {
  // The core sees every boot service entered while the AP runs; the ones from this run follow
  // those it had recorded before.
  const size_t firstCall = core_.ApServiceCalls().size();
  const uint64_t start = machine_.NowNs();
  machine_.RunOn(processor, [&] { procedure(argument); });
  const uint64_t took = machine_.NowNs() - start;
  const std::vector<ApServiceCall>& all = core_.ApServiceCalls();
  MpServicesFault fault{member, processor, {}, {}};
  std::string names;
  for (size_t i = firstCall; i < all.size(); ++i) {
    // Services entered by another processor during the run do not belong to this fault.
    if (all[i].processor != processor) continue;
    fault.calls.push_back(all[i]);
    // The search stops before the entry just added, which would otherwise match itself. Calls to
    // AllocatePool, FreePool and AllocatePool again give "AllocatePool, FreePool", while
    // fault.calls keeps all three.
    const bool named = std::any_of(fault.calls.begin(), fault.calls.end() - 1,
                                   [&](const ApServiceCall& c) { return c.service == all[i].service; });
    if (!named) names += (names.empty() ? "" : ", ") + all[i].service;
  }
  if (!fault.calls.empty()) {
    fault.detail = "boot services used by the procedure on an AP (the core is not MP-safe): " + names;
    faults_.push_back(std::move(fault));
  }
  return took;
}

void MpServices::RecordStart(MpServicesCall& call, EFI_AP_PROCEDURE procedure, VOID* argument, EFI_EVENT waitEvent,
                             UINTN timeoutMicroseconds) const {
  call.procedure = reinterpret_cast<uint64_t>(procedure);
  // The image is looked up from the procedure's own address, which need not lie in the image that
  // made the call.
  call.procedureImage = core_.CallerAgent(reinterpret_cast<const void*>(procedure));
  call.argument = reinterpret_cast<uint64_t>(argument);
  call.nonBlocking = waitEvent != nullptr;
  call.timeoutMicroseconds = timeoutMicroseconds;
}

void MpServices::Signal(EFI_EVENT event) { (void)core_.BootServices()->SignalEvent(event); }

// GetNumberOfProcessors -------------------------------------------------------------------------

EFI_STATUS EFIAPI MpServices::GetNumberOfProcessorsThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN* numberOfProcessors,
                                                         UINTN* numberOfEnabledProcessors) {
  MpServices* self = OwnerOf(This);
  // A null interface leads to no owner, so this refusal cannot be recorded.
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  MpServicesCall& call = self->Begin("GetNumberOfProcessors");
  call.status = self->GetNumberOfProcessors(numberOfProcessors, numberOfEnabledProcessors);
  return call.status;
}

EFI_STATUS MpServices::GetNumberOfProcessors(UINTN* numberOfProcessors, UINTN* numberOfEnabledProcessors) {
  if (Current() != bsp_) return EFI_DEVICE_ERROR;
  if (numberOfProcessors == nullptr || numberOfEnabledProcessors == nullptr) return EFI_INVALID_PARAMETER;
  UINTN enabled = 0;
  // The BSP is included: four processors with one AP disabled report 4 and 3.
  for (size_t i = 0; i < CpuCount(); ++i) enabled += Enabled(i) ? 1 : 0;
  *numberOfProcessors = CpuCount();
  *numberOfEnabledProcessors = enabled;
  return EFI_SUCCESS;
}

// GetProcessorInfo ------------------------------------------------------------------------------

EFI_STATUS EFIAPI MpServices::GetProcessorInfoThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN processorNumber,
                                                    EFI_PROCESSOR_INFORMATION* processorInfoBuffer) {
  MpServices* self = OwnerOf(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  MpServicesCall& call = self->Begin("GetProcessorInfo");
  call.processorNumber = processorNumber;
  call.status = self->GetProcessorInfo(processorNumber, processorInfoBuffer);
  return call.status;
}

EFI_STATUS MpServices::GetProcessorInfo(UINTN processorNumber, EFI_PROCESSOR_INFORMATION* info) {
  if (Current() != bsp_) return EFI_DEVICE_ERROR;
  if (info == nullptr) return EFI_INVALID_PARAMETER;
  // The flag shares the argument with the processor number, so it is stripped before the range
  // check; otherwise every extended request would look out of range.
  const bool extended = (processorNumber & CPU_V2_EXTENDED_TOPOLOGY) != 0;
  const UINTN number = processorNumber & ~CPU_V2_EXTENDED_TOPOLOGY;
  if (number >= CpuCount()) return EFI_NOT_FOUND;
  const uint32_t apicId = machine_.CpuAt(number).ApicId();
  // The location is worked out from the APIC ID. With 2 threads per core and 4 cores per package,
  // ID 13 is thread 1, core 6 % 4 = 2, package 13 / 8 = 1.
  const uint32_t thread = apicId % topology_.threadsPerCore;
  const uint32_t core = (apicId / topology_.threadsPerCore) % topology_.coresPerPackage;
  const uint32_t package = apicId / (topology_.threadsPerCore * topology_.coresPerPackage);
  info->ProcessorId = apicId;
  info->StatusFlag = (number == bsp_ ? PROCESSOR_AS_BSP_BIT : 0) | (Enabled(number) ? PROCESSOR_ENABLED_BIT : 0) |
                     (Healthy(number) ? PROCESSOR_HEALTH_STATUS_BIT : 0);
  info->Location = {package, core, thread};
  // The extended part is written only when asked for: a caller of the older, shorter layout
  // passes a buffer that ends before it.
  if (extended) info->ExtendedInformation.Location2 = {package, 0, 0, 0, core, thread};
  return EFI_SUCCESS;
}

// StartupAllAPs ---------------------------------------------------------------------------------

EFI_STATUS EFIAPI MpServices::StartupAllApsThunk(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE procedure,
                                                 BOOLEAN singleThread, EFI_EVENT waitEvent, UINTN timeoutInMicroSeconds,
                                                 VOID* procedureArgument, UINTN** failedCpuList) {
  MpServices* self = OwnerOf(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  MpServicesCall& call = self->Begin("StartupAllAPs");
  self->RecordStart(call, procedure, procedureArgument, waitEvent, timeoutInMicroSeconds);
  call.singleThread = singleThread != 0;
  // The record is filled while the APs run.
  call.status = self->StartupAllAps(call, procedure, waitEvent, procedureArgument, failedCpuList);
  return call.status;
}

EFI_STATUS MpServices::StartupAllAps(MpServicesCall& call, EFI_AP_PROCEDURE procedure, EFI_EVENT waitEvent,
                                     VOID* argument, UINTN** failedCpuList) {
  if (Current() != bsp_) return EFI_DEVICE_ERROR;
  if (procedure == nullptr) return EFI_INVALID_PARAMETER;
  // After ready-to-boot a non-blocking start is refused before any AP runs.
  if (waitEvent != nullptr && readyToBoot_) return EFI_UNSUPPORTED;
  std::vector<size_t> aps;
  for (size_t i = 0; i < CpuCount(); ++i)
    if (i != bsp_ && Enabled(i)) aps.push_back(i);
  // Disabled APs are passed over silently, and it is an error only when none are left.
  if (aps.empty()) return EFI_NOT_STARTED;
  // Checked for the whole set before the first start, so a busy AP means that no procedure has
  // run. StateIf cannot return null here because the numbers are below CpuCount.
  for (size_t ap : aps)
    if (StateIf(ap)->busy) return EFI_NOT_READY;

  const uint64_t limitNs = call.timeoutMicroseconds * 1000;  // 0: no limit
  uint64_t elapsedNs = 0;
  bool expired = false;
  for (size_t ap : aps) {
    if (expired) {  // SingleThread: the rest never start
      call.failed.push_back(ap);
      continue;
    }
    // The busy flag is held just for the run, and State is looked up again afterwards because the
    // table may have grown meanwhile.
    State(ap).busy = true;
    call.ran.push_back(ap);
    const uint64_t took = RunOnAp("StartupAllAPs", ap, procedure, argument);
    State(ap).busy = false;
    // Together, each AP finishes after its own run; one after the other, after all before it.
    elapsedNs = call.singleThread ? elapsedNs + took : took;
    // The AP has already finished its procedure by now; failed means that it took too long. With a
    // limit of 100 us and runs of 60, 50 and 10 us, one after the other gives 110 at the second
    // AP, so the second and third are listed. Started together, none are.
    if (limitNs != 0 && elapsedNs > limitNs) {
      call.failed.push_back(ap);
      // In the parallel case the other APs count as already started, so the loop goes on and
      // judges each by its own time.
      expired = call.singleThread;
    }
  }

  if (failedCpuList != nullptr) {
    *failedCpuList = nullptr;
    // With no failures the caller gets a null list, not an empty one.
    if (!call.failed.empty()) {
      // The caller frees the list with FreePool.
      VOID* buffer = nullptr;
      // One more element than there are failures, for the end marker.
      const UINTN bytes = (call.failed.size() + 1) * sizeof(UINTN);
      // If the allocation fails the list stays null, but the returned status does not change.
      if (!EFI_ERROR(core_.BootServices()->AllocatePool(EfiBootServicesData, bytes, &buffer)) && buffer != nullptr) {
        auto* list = static_cast<UINTN*>(buffer);
        for (size_t i = 0; i < call.failed.size(); ++i) list[i] = call.failed[i];
        list[call.failed.size()] = END_OF_CPU_LIST;
        *failedCpuList = list;
      }
    }
  }
  // A non-blocking caller gets success even after a timeout; the overrun shows in the failed list
  // and in the call record.
  if (waitEvent != nullptr) {
    Signal(waitEvent);
    return EFI_SUCCESS;  // dispatched; the event says they are done
  }
  return call.failed.empty() ? EFI_SUCCESS : EFI_TIMEOUT;
}

// StartupThisAP ---------------------------------------------------------------------------------

EFI_STATUS EFIAPI MpServices::StartupThisApThunk(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE procedure,
                                                 UINTN processorNumber, EFI_EVENT waitEvent,
                                                 UINTN timeoutInMicroSeconds, VOID* procedureArgument,
                                                 BOOLEAN* finished) {
  MpServices* self = OwnerOf(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  MpServicesCall& call = self->Begin("StartupThisAP");
  self->RecordStart(call, procedure, procedureArgument, waitEvent, timeoutInMicroSeconds);
  call.processorNumber = processorNumber;
  call.status = self->StartupThisAp(call, procedure, waitEvent, procedureArgument, finished);
  return call.status;
}

// Same rules as StartupAllAps for a single AP. A number out of range gives EFI_NOT_FOUND, while
// the BSP or a disabled AP gives EFI_INVALID_PARAMETER.
EFI_STATUS MpServices::StartupThisAp(MpServicesCall& call, EFI_AP_PROCEDURE procedure, EFI_EVENT waitEvent,
                                     VOID* argument, BOOLEAN* finished) {
  if (Current() != bsp_) return EFI_DEVICE_ERROR;
  if (procedure == nullptr) return EFI_INVALID_PARAMETER;
  if (waitEvent != nullptr && readyToBoot_) return EFI_UNSUPPORTED;
  const size_t ap = call.processorNumber;
  if (ap >= CpuCount()) return EFI_NOT_FOUND;
  if (ap == bsp_ || !Enabled(ap)) return EFI_INVALID_PARAMETER;
  if (StateIf(ap)->busy) return EFI_NOT_READY;

  State(ap).busy = true;
  call.ran.push_back(ap);
  const uint64_t took = RunOnAp("StartupThisAP", ap, procedure, argument);
  State(ap).busy = false;
  // Zero means no limit. Otherwise the limit is turned into nanoseconds, and a run of exactly that
  // length is still in time.
  const bool inTime = call.timeoutMicroseconds == 0 || took <= call.timeoutMicroseconds * 1000;
  if (!inTime) call.failed.push_back(ap);
  if (waitEvent != nullptr) {
    // Written before the signal, so a notify function that runs at once already sees the result. A
    // blocking call leaves it untouched and reports through its status.
    if (finished != nullptr) *finished = inTime ? kTrue : kFalse;
    Signal(waitEvent);
    return EFI_SUCCESS;
  }
  return inTime ? EFI_SUCCESS : EFI_TIMEOUT;
}

// SwitchBSP -------------------------------------------------------------------------------------

EFI_STATUS EFIAPI MpServices::SwitchBspThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN processorNumber, BOOLEAN) {
  MpServices* self = OwnerOf(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  MpServicesCall& call = self->Begin("SwitchBSP");
  call.processorNumber = processorNumber;
  call.status = self->SwitchBsp(processorNumber);
  return call.status;
}

// The checks still run in full, so a caller gets the specific error for a bad target before the
// general refusal.
EFI_STATUS MpServices::SwitchBsp(UINTN processorNumber) {
  if (Current() != bsp_) return EFI_DEVICE_ERROR;
  if (processorNumber >= CpuCount()) return EFI_NOT_FOUND;
  if (processorNumber == bsp_ || !Enabled(processorNumber)) return EFI_INVALID_PARAMETER;
  if (StateIf(processorNumber)->busy) return EFI_NOT_READY;
  return EFI_UNSUPPORTED;  // the calling code cannot continue on another emulated processor
}

// EnableDisableAP -------------------------------------------------------------------------------

EFI_STATUS EFIAPI MpServices::EnableDisableApThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN processorNumber,
                                                   BOOLEAN enableAp, UINT32* healthFlag) {
  MpServices* self = OwnerOf(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  MpServicesCall& call = self->Begin("EnableDisableAP");
  call.processorNumber = processorNumber;
  call.status = self->EnableDisableAp(processorNumber, enableAp, healthFlag);
  return call.status;
}

// Changes take effect for later starts and counts. The BSP is refused, since it cannot be switched
// off here.
EFI_STATUS MpServices::EnableDisableAp(UINTN processorNumber, BOOLEAN enableAp, UINT32* healthFlag) {
  if (Current() != bsp_) return EFI_DEVICE_ERROR;
  if (processorNumber >= CpuCount()) return EFI_NOT_FOUND;
  if (processorNumber == bsp_) return EFI_INVALID_PARAMETER;
  ProcessorState& s = State(processorNumber);
  s.enabled = enableAp != 0;
  // Other bits of the flag are ignored, and a null pointer keeps the health state as it was.
  if (healthFlag != nullptr) s.healthy = (*healthFlag & PROCESSOR_HEALTH_STATUS_BIT) != 0;
  return EFI_SUCCESS;
}

// WhoAmI ----------------------------------------------------------------------------------------

EFI_STATUS EFIAPI MpServices::WhoAmIThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN* processorNumber) {
  MpServices* self = OwnerOf(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  MpServicesCall& call = self->Begin("WhoAmI");
  // There is no BSP check here, so a procedure running on an AP can ask for its own number.
  if (processorNumber == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
  } else {
    *processorNumber = self->Current();
    call.status = EFI_SUCCESS;
  }
  return call.status;
}

}  // namespace emu
