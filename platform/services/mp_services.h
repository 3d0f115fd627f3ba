// The platform's processors behind EFI_MP_SERVICES_PROTOCOL. Processor numbers are the machine's
// processor indices; the boot processor is processor 0. A procedure started on an AP runs as that
// emulated processor (Machine::RunOn), so every hardware access it makes reaches that processor's
// registers. The APs run one after the other on the host; a blocking call returns when all are
// done, a call with a WaitEvent signals the event when they are (the procedures have already run
// when the call returns).
//
// Time: an AP's procedure takes the virtual time its own accesses and stalls take. With a timeout,
// an AP whose procedure took longer than the timeout (in SingleThread mode: whose run ended after
// it, counted from the first AP's start) has failed; in SingleThread mode the APs after it do not
// start. A failed AP's effects stay (the host cannot stop a procedure half-way).
//
// A real core is not MP-safe: a procedure on an AP may call no boot service (nor a DXE service).
// The core sees every such call at its one service entry, since it is told which processor runs
// (Core::SetRunningProcessor, wired by the platform to the machine); the call is carried out as
// it would be on the boot processor. Each AP run that made one is a fault in Faults(): the
// services it called, each named once in the order first called, and every call with its caller.
// Runtime services and other components' protocols are not watched.
//
// SwitchBSP checks its arguments as the protocol defines but then answers EFI_UNSUPPORTED: the
// emulated code that called it cannot move to another processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "support/uefi/mp_services.h"

namespace emu {

class Machine;

// How the APIC ids of the machine's processors map onto packages, cores and threads.
struct MpTopology {
  unsigned threadsPerCore = 2;
  unsigned coresPerPackage = 8;
};

// One call of a member, as made.
struct MpServicesCall {
  std::string member;  // "GetNumberOfProcessors", "StartupAllAPs" ...
  std::string agent;
  size_t caller = 0;             // the processor that called
  uint64_t procedure = 0;        // Startup*: the procedure's address
  std::string procedureImage;    // Startup*: the image whose code holds it (else the caller's agent)
  uint64_t argument = 0;         // Startup*: ProcedureArgument
  uint64_t processorNumber = 0;  // GetProcessorInfo, StartupThisAP, SwitchBSP, EnableDisableAP
  bool singleThread = false;
  bool nonBlocking = false;  // a WaitEvent was given
  uint64_t timeoutMicroseconds = 0;
  std::vector<size_t> ran;     // processors that ran the procedure, in the order they started
  std::vector<size_t> failed;  // of those asked to run it, the ones that did not finish in time
  EFI_STATUS status = EFI_SUCCESS;
};

struct MpServicesFault {
  std::string member;
  size_t processor = 0;
  std::string detail;
  std::vector<ApServiceCall> calls;  // boot services the procedure called on the AP, in order
};

class MpServices {
 public:
  MpServices(Core& core, Machine& machine, MpTopology topology = {});
  ~MpServices();
  MpServices(const MpServices&) = delete;
  MpServices& operator=(const MpServices&) = delete;

  // Installs the protocol on a new handle and watches for the ready-to-boot signal (after which
  // a non-blocking start is refused).
  void Install();
  EFI_MP_SERVICES_PROTOCOL* Protocol() { return &interface_.protocol; }

  const std::deque<MpServicesCall>& Calls() const { return calls_; }
  const std::vector<MpServicesFault>& Faults() const { return faults_; }
  void ClearCalls() { calls_.clear(); }

  // Knobs and state. A processor the machine gains later is enabled and healthy.
  void SetEnabled(size_t processor, bool enabled);
  bool Enabled(size_t processor) const;
  void SetHealthy(size_t processor, bool healthy);
  bool Healthy(size_t processor) const;
  // An AP still busy with an earlier request: starts on it answer EFI_NOT_READY.
  void SetBusy(size_t processor, bool busy);
  bool ReadyToBootSignaled() const { return readyToBoot_; }
  size_t BspIndex() const { return bsp_; }

 private:
  struct Interface {
    EFI_MP_SERVICES_PROTOCOL protocol;  // first: the drivers' pointer is the interface's
    MpServices* owner;
  };
  struct ProcessorState {
    bool enabled = true;
    bool healthy = true;
    bool busy = false;
  };

  static MpServices* OwnerOf(EFI_MP_SERVICES_PROTOCOL* This);
  static EFI_STATUS EFIAPI GetNumberOfProcessorsThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN* numberOfProcessors,
                                                      UINTN* numberOfEnabledProcessors);
  static EFI_STATUS EFIAPI GetProcessorInfoThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN processorNumber,
                                                 EFI_PROCESSOR_INFORMATION* processorInfoBuffer);
  static EFI_STATUS EFIAPI StartupAllApsThunk(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE procedure,
                                              BOOLEAN singleThread, EFI_EVENT waitEvent, UINTN timeoutInMicroSeconds,
                                              VOID* procedureArgument, UINTN** failedCpuList);
  static EFI_STATUS EFIAPI StartupThisApThunk(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE procedure,
                                              UINTN processorNumber, EFI_EVENT waitEvent, UINTN timeoutInMicroSeconds,
                                              VOID* procedureArgument, BOOLEAN* finished);
  static EFI_STATUS EFIAPI SwitchBspThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN processorNumber, BOOLEAN enableOldBsp);
  static EFI_STATUS EFIAPI EnableDisableApThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN processorNumber, BOOLEAN enableAp,
                                                UINT32* healthFlag);
  static EFI_STATUS EFIAPI WhoAmIThunk(EFI_MP_SERVICES_PROTOCOL* This, UINTN* processorNumber);
  static void EFIAPI OnReadyToBoot(EFI_EVENT event, VOID* context);

  EFI_STATUS GetNumberOfProcessors(UINTN* numberOfProcessors, UINTN* numberOfEnabledProcessors);
  EFI_STATUS GetProcessorInfo(UINTN processorNumber, EFI_PROCESSOR_INFORMATION* info);
  EFI_STATUS StartupAllAps(MpServicesCall& call, EFI_AP_PROCEDURE procedure, EFI_EVENT waitEvent, VOID* argument,
                           UINTN** failedCpuList);
  EFI_STATUS StartupThisAp(MpServicesCall& call, EFI_AP_PROCEDURE procedure, EFI_EVENT waitEvent, VOID* argument,
                           BOOLEAN* finished);
  EFI_STATUS SwitchBsp(UINTN processorNumber);
  EFI_STATUS EnableDisableAp(UINTN processorNumber, BOOLEAN enableAp, UINT32* healthFlag);

  MpServicesCall& Begin(const char* member);
  size_t CpuCount() const;
  size_t Current() const;
  ProcessorState& State(size_t processor);
  const ProcessorState* StateIf(size_t processor) const;
  // Runs the procedure on one AP; returns the virtual nanoseconds it took.
  uint64_t RunOnAp(const char* member, size_t processor, EFI_AP_PROCEDURE procedure, VOID* argument);
  // The procedure, its image, argument, blocking mode and timeout of a StartupAllAPs/StartupThisAP call.
  void RecordStart(MpServicesCall& call, EFI_AP_PROCEDURE procedure, VOID* argument, EFI_EVENT waitEvent,
                   UINTN timeoutMicroseconds) const;
  void Signal(EFI_EVENT event);

  Core& core_;
  Machine& machine_;
  MpTopology topology_;
  Interface interface_;
  size_t bsp_ = 0;
  std::vector<ProcessorState> processors_;
  // A deque: a procedure may call the services again, and the records of the calls in progress
  // must stay where they are while it appends; a procedure that ends the boot in a dead loop
  // leaves its call's record here, not in a frame the long jump abandons.
  std::deque<MpServicesCall> calls_;
  std::vector<MpServicesFault> faults_;
  bool readyToBoot_ = false;
  EFI_EVENT readyToBootEvent_ = nullptr;
};

}  // namespace emu
