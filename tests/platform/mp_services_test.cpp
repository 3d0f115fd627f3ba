// EFI_MP_SERVICES_PROTOCOL over the machine's processors: each member's answers, procedures run
// once on every enabled AP as that processor, blocking and non-blocking starts, timeouts with the
// failed-processor list, and the boot-service misuse check of AP procedures.
#include "platform/services/mp_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/machine/machine.h"
#include "support/hw.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/memory.h"

namespace {

using emu::MpServices;

// A board with a boot processor and three APs at APIC ids 2, 5 and 6 (so that processor numbers
// and APIC ids differ), 2 threads per core and 2 cores per package.
struct MpBoard {
  // The order of the members matters: mp is built from core and machine, and bs is read from core,
  // so both have to be constructed before them. Destruction runs the other way, so mp goes first.
  emu::Machine machine;
  emu::Core core;
  MpServices mp{core, machine, emu::MpTopology{2, 2}};
  // Filled by the constructor through LocateProtocol, the way a driver would get it, so it is
  // usable only after Install.
  EFI_MP_SERVICES_PROTOCOL* protocol = nullptr;
  EFI_BOOT_SERVICES* bs = core.BootServices();

  MpBoard() {
    // Processor numbers follow the order of adding: the boot processor is 0, and APIC ids 2, 5 and
    // 6 become processors 1, 2 and 3.
    for (uint32_t apic : {2u, 5u, 6u}) machine.AddCpu(apic);
    // The callback keeps this, so a board must not be copied or moved once it is built.
    core.SetRunningProcessor([this] { return machine.CurrentCpuIndex(); });  // as the platform wires it
    mp.Install();
    void* found = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns a value-less result that a constructor
    // does not allow.
    EXPECT_EQ(bs->LocateProtocol(const_cast<EFI_GUID*>(&EFI_MP_SERVICES_PROTOCOL_GUID), nullptr, &found), EFI_SUCCESS);
    protocol = static_cast<EFI_MP_SERVICES_PROTOCOL*>(found);
  }
};

// What the procedure saw on each run: the APIC id from CPUID leaf 1 and the number WhoAmI gives.
struct Seen {
  // Carried along because a procedure gets a single pointer and needs the protocol to call WhoAmI.
  EFI_MP_SERVICES_PROTOCOL* protocol;
  std::vector<uint32_t> apicIds;
  std::vector<UINTN> numbers;
};
// Appends without a lock, which relies on the procedures running one after another; the tests
// expect processor order even for a start of the APs together.
VOID EFIAPI RecordProcessor(VOID* buffer) {
  auto* seen = static_cast<Seen*>(buffer);
  uint32_t ebx = 0;
  ReadCpuid(1, nullptr, &ebx, nullptr, nullptr);
  // CPUID leaf 1 has the initial APIC id in bits 31 to 24 of EBX: 0x05000000 >> 24 = 5.
  seen->apicIds.push_back(ebx >> 24);
  // No processor has number 99 here, so a WhoAmI that succeeds without writing its output shows up
  // in the list.
  UINTN number = 99;
  EXPECT_EQ(seen->protocol->WhoAmI(seen->protocol, &number), EFI_SUCCESS);
  seen->numbers.push_back(number);
  WriteMsr(kMsrMtrrDefaultType, 0xC06);  // lands on the processor that runs this
}

VOID EFIAPI DoNothing(VOID*) {}

TEST(MpServices, StartupAllApsRunsTheProcedureOnceOnEachEnabledApAsThatProcessor) {
  // Both modes must give the same results and the same record, on a fresh board each time.
  for (bool singleThread : {false, true}) {
    SCOPED_TRACE(singleThread ? "single thread" : "together");
    MpBoard board;
    // Takes out processor 2, APIC id 5, so the expected lists below skip the middle AP.
    board.mp.SetEnabled(2, false);
    Seen seen{board.protocol, {}, {}};
    ASSERT_EQ(board.protocol->StartupAllAPs(board.protocol, RecordProcessor, singleThread, nullptr, 0, &seen, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(seen.apicIds, (std::vector<uint32_t>{2, 6}));
    EXPECT_EQ(seen.numbers, (std::vector<UINTN>{1, 3}));
    // The procedure wrote the register of its own processor only: the boot processor and the
    // disabled AP still read 0.
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(board.machine.CpuAt(i).Msr(kMsrMtrrDefaultType), (i == 1 || i == 3) ? 0xC06u : 0u) << i;
    // The boot processor must be the running one again once the call returns.
    EXPECT_EQ(board.machine.CurrentCpuIndex(), 0u);

    // The record: the StartupAllAPs call with its procedure, argument and processors; the
    // WhoAmI calls the procedure made, from the APs.
    const auto& calls = board.mp.Calls();
    // One StartupAllAPs and a WhoAmI from each of the two APs that ran. The outer call comes first
    // although it ends last, so records stand in the order in which calls begin, and the status of
    // the first is filled in later.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].member, "StartupAllAPs");
    EXPECT_EQ(calls[0].procedure, reinterpret_cast<uint64_t>(&RecordProcessor));
    EXPECT_EQ(calls[0].argument, reinterpret_cast<uint64_t>(&seen));
    EXPECT_EQ(calls[0].singleThread, singleThread);
    EXPECT_EQ(calls[0].ran, (std::vector<size_t>{1, 3}));
    EXPECT_TRUE(calls[0].failed.empty());
    EXPECT_EQ(calls[0].status, EFI_SUCCESS);
    EXPECT_EQ(calls[1].member, "WhoAmI");
    EXPECT_EQ(calls[1].caller, 1u);
    EXPECT_TRUE(board.mp.Faults().empty());
  }
}

// Every member's refusals, and the ones that succeed from an AP or after ready to boot.
TEST(MpServices, MembersAnswerTheStatusesOfTheProtocol) {
  // One call on a board of its own: prepare brings the board into a state, call makes the request,
  // and the returned status is compared with both the expected one and the recorded one.
  struct Row {
    const char* name;
    std::function<void(MpBoard&)> prepare;  // may be empty
    std::function<EFI_STATUS(MpBoard&)> call;
    EFI_STATUS expected;
    bool fromAp = false;  // called on processor 1
  };
  auto all = [](EFI_AP_PROCEDURE procedure, EFI_EVENT event = nullptr) {
    return [procedure, event](MpBoard& b) {
      return b.protocol->StartupAllAPs(b.protocol, procedure, 0, event, 0, nullptr, nullptr);
    };
  };
  auto one = [](UINTN number, EFI_AP_PROCEDURE procedure = DoNothing) {
    return [number, procedure](MpBoard& b) {
      return b.protocol->StartupThisAP(b.protocol, procedure, number, nullptr, 0, nullptr, nullptr);
    };
  };
  auto disableAll = [](MpBoard& b) {
    for (size_t i = 1; i < 4; ++i) b.mp.SetEnabled(i, false);
  };
  auto count = [](MpBoard& b) {
    UINTN n = 0, e = 0;
    return b.protocol->GetNumberOfProcessors(b.protocol, &n, &e);
  };
  auto info = [](UINTN number) {
    return [number](MpBoard& b) {
      EFI_PROCESSOR_INFORMATION i{};
      return b.protocol->GetProcessorInfo(b.protocol, number, &i);
    };
  };
  // Signals the group directly, which stands for the boot manager reaching that point; the two
  // rows that use it differ only in whether a wait event is passed.
  auto afterReadyToBoot = [](MpBoard& b) { b.core.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT); };
  // Creates the event inside the call, because an event belongs to the core of one board and each
  // row has a new board. The event is what makes the start non-blocking.
  auto withEvent = [](EFI_AP_PROCEDURE procedure) {
    return [procedure](MpBoard& b) {
      EFI_EVENT event = nullptr;
      EXPECT_EQ(b.bs->CreateEvent(EVT_NONE, TPL_CALLBACK, nullptr, nullptr, &event), EFI_SUCCESS);
      return b.protocol->StartupAllAPs(b.protocol, procedure, 0, event, 0, nullptr, nullptr);
    };
  };
  // The board has processors 0 to 3, so 4 is the first number that does not exist. The rows called
  // from an AP otherwise pass arguments that are in order, so the caller is the only reason left
  // for EFI_DEVICE_ERROR.
  const Row rows[] = {
      {"StartupAllAPs without a procedure", {}, all(nullptr), EFI_INVALID_PARAMETER},
      {"StartupAllAPs with every AP disabled", disableAll, all(DoNothing), EFI_NOT_STARTED},
      {"StartupAllAPs while an AP is busy", [](MpBoard& b) { b.mp.SetBusy(3, true); }, all(DoNothing), EFI_NOT_READY},
      {"StartupAllAPs from an AP", {}, all(DoNothing), EFI_DEVICE_ERROR, true},
      {"StartupAllAPs non-blocking after ready to boot", afterReadyToBoot, withEvent(DoNothing), EFI_UNSUPPORTED},
      {"StartupAllAPs blocking after ready to boot", afterReadyToBoot, all(DoNothing), EFI_SUCCESS},
      {"StartupThisAP without a procedure", {}, one(1, nullptr), EFI_INVALID_PARAMETER},
      {"StartupThisAP on the BSP", {}, one(0), EFI_INVALID_PARAMETER},
      {"StartupThisAP on a disabled AP", [](MpBoard& b) { b.mp.SetEnabled(2, false); }, one(2), EFI_INVALID_PARAMETER},
      {"StartupThisAP on no processor", {}, one(4), EFI_NOT_FOUND},
      {"StartupThisAP from an AP", {}, one(2), EFI_DEVICE_ERROR, true},
      {"StartupThisAP on an enabled AP", {}, one(3), EFI_SUCCESS},
      {"GetNumberOfProcessors without outputs",
       {},
       [](MpBoard& b) { return b.protocol->GetNumberOfProcessors(b.protocol, nullptr, nullptr); },
       EFI_INVALID_PARAMETER},
      {"GetNumberOfProcessors from an AP", {}, count, EFI_DEVICE_ERROR, true},
      {"GetProcessorInfo without a buffer",
       {},
       [](MpBoard& b) { return b.protocol->GetProcessorInfo(b.protocol, 1, nullptr); },
       EFI_INVALID_PARAMETER},
      {"GetProcessorInfo of no processor", {}, info(4), EFI_NOT_FOUND},
      {"GetProcessorInfo from an AP", {}, info(0), EFI_DEVICE_ERROR, true},
      {"EnableDisableAP of the BSP",
       {},
       [](MpBoard& b) { return b.protocol->EnableDisableAP(b.protocol, 0, 0, nullptr); },
       EFI_INVALID_PARAMETER},
      {"EnableDisableAP of no processor",
       {},
       [](MpBoard& b) { return b.protocol->EnableDisableAP(b.protocol, 7, 0, nullptr); },
       EFI_NOT_FOUND},
      {"EnableDisableAP from an AP",
       {},
       [](MpBoard& b) { return b.protocol->EnableDisableAP(b.protocol, 2, 0, nullptr); },
       EFI_DEVICE_ERROR,
       true},
      {"SwitchBSP to the BSP",
       {},
       [](MpBoard& b) { return b.protocol->SwitchBSP(b.protocol, 0, 1); },
       EFI_INVALID_PARAMETER},
      {"SwitchBSP to no processor",
       {},
       [](MpBoard& b) { return b.protocol->SwitchBSP(b.protocol, 9, 1); },
       EFI_NOT_FOUND},
      {"SwitchBSP to an enabled AP (not possible here)",
       {},
       [](MpBoard& b) { return b.protocol->SwitchBSP(b.protocol, 2, 1); },
       EFI_UNSUPPORTED},
      {"SwitchBSP from an AP",
       {},
       [](MpBoard& b) { return b.protocol->SwitchBSP(b.protocol, 2, 1); },
       EFI_DEVICE_ERROR,
       true},
      {"WhoAmI without an output",
       {},
       [](MpBoard& b) { return b.protocol->WhoAmI(b.protocol, nullptr); },
       EFI_INVALID_PARAMETER},
      {"WhoAmI from an AP",
       {},
       [](MpBoard& b) {
         UINTN n = 0;
         const EFI_STATUS s = b.protocol->WhoAmI(b.protocol, &n);
         EXPECT_EQ(n, 1u);
         return s;
       },
       EFI_SUCCESS,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new board for each row, as disabled or busy processors from one row would change the
    // answers of the next.
    MpBoard board;
    if (row.prepare) row.prepare(board);
    // RunOn makes processor 1 the running one for the length of the call, which is how the
    // services come to see an AP as the caller.
    const EFI_STATUS status = row.fromAp ? board.machine.RunOn(1, [&] { return row.call(board); }) : row.call(board);
    EXPECT_EQ(status, row.expected);
    ASSERT_FALSE(board.mp.Calls().empty());
    // The last record is the call under test because DoNothing makes no protocol calls; a
    // procedure that called WhoAmI would put its own records after it.
    EXPECT_EQ(board.mp.Calls().back().status, row.expected);
    EXPECT_EQ(board.mp.Calls().back().caller, row.fromAp ? 1u : 0u);
  }
}

TEST(MpServices, ProcessorInfoGivesApicIdStatusAndLocation) {
  MpBoard board;
  board.mp.SetEnabled(2, false);
  UINT32 unhealthy = 0;
  // Leaves processor 3 enabled but marks it unhealthy through the health flag, so its row below
  // expects the enabled bit without the health bit.
  ASSERT_EQ(board.protocol->EnableDisableAP(board.protocol, 3, 1, &unhealthy), EFI_SUCCESS);
  // The location follows from the APIC id with 2 threads and 2 cores: bit 0 is the thread, bit 1
  // the core, the rest the package. Id 5 is binary 101, so package 1, core 0, thread 1; id 6 is
  // binary 110, so package 1, core 1, thread 0.
  struct Row {
    UINTN number;
    UINT64 apicId;
    UINT32 status;
    EFI_CPU_PHYSICAL_LOCATION location;
  } rows[] = {
      {0, 0, PROCESSOR_AS_BSP_BIT | PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT, {0, 0, 0}},
      {1, 2, PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT, {0, 1, 0}},
      {2, 5, PROCESSOR_HEALTH_STATUS_BIT, {1, 0, 1}},
      {3, 6, PROCESSOR_ENABLED_BIT, {1, 1, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    EFI_PROCESSOR_INFORMATION info;
    // A known fill makes fields that the call leaves alone recognisable as 0xAAAAAAAA.
    std::memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(board.protocol->GetProcessorInfo(board.protocol, row.number, &info), EFI_SUCCESS);
    EXPECT_EQ(info.ProcessorId, row.apicId);
    EXPECT_EQ(info.StatusFlag, row.status);
    EXPECT_EQ(info.Location.Package, row.location.Package);
    EXPECT_EQ(info.Location.Core, row.location.Core);
    EXPECT_EQ(info.Location.Thread, row.location.Thread);
    // Without the extended-topology bit the buffer may be the older, shorter one: untouched.
    EXPECT_EQ(info.ExtendedInformation.Location2.Package, 0xAAAAAAAAu);
    // The request for the extended location travels as a flag in the processor number, so the
    // service has to strip it before looking the processor up.
    ASSERT_EQ(board.protocol->GetProcessorInfo(board.protocol, row.number | CPU_V2_EXTENDED_TOPOLOGY, &info),
              EFI_SUCCESS);
    EXPECT_EQ(info.ExtendedInformation.Location2.Package, row.location.Package);
    EXPECT_EQ(info.ExtendedInformation.Location2.Core, row.location.Core);
    EXPECT_EQ(info.ExtendedInformation.Location2.Thread, row.location.Thread);
  }
  // A disabled AP still counts in the total, and an unhealthy one still counts as enabled: 4 in
  // total, 4 - 1 = 3 enabled.
  UINTN total = 0, enabled = 0;
  ASSERT_EQ(board.protocol->GetNumberOfProcessors(board.protocol, &total, &enabled), EFI_SUCCESS);
  EXPECT_EQ(total, 4u);
  EXPECT_EQ(enabled, 3u);
}

// The procedure stalls for the microseconds its argument gives for its APIC id.
VOID EFIAPI StallByApicId(VOID* buffer) {
  uint32_t ebx = 0;
  ReadCpuid(1, nullptr, &ebx, nullptr, nullptr);
  // The buffer is indexed by APIC id, not by processor number, so it needs an entry up to the
  // highest id on the board. The machine is taken from Active because the only argument is already
  // used for the table.
  emu::Machine::Active()->StallMicroseconds(static_cast<const uint64_t*>(buffer)[ebx >> 24]);
}

TEST(MpServices, TimeoutFailsTheApsThatDidNotFinishAndListsThem) {
  struct Row {
    const char* name;
    bool singleThread;
    UINTN timeoutUs;
    // The lists may share a processor: one that started and ran too long is in both, one that
    // never got its turn is only in failed.
    std::vector<size_t> ran, failed;
    EFI_STATUS status;
  };
  // Processors 1, 2, 3 (APIC ids 2, 5, 6) take 50, 60 and 10 microseconds.
  const uint64_t stall[8] = {0, 0, 50, 0, 0, 60, 10, 0};
  // Started together, each AP is measured by itself, so 55 fails only the one that takes 60. One
  // after the other, the times add up: 50 + 60 = 110 exceeds 100, so processor 2 fails and 3 never
  // starts, while 50 + 60 + 10 = 120 just fits 120. Reaching the timeout exactly is not a failure.
  const Row rows[] = {
      {"no timeout", false, 0, {1, 2, 3}, {}, EFI_SUCCESS},
      {"together, all within the timeout", false, 60, {1, 2, 3}, {}, EFI_SUCCESS},
      {"together, one too slow", false, 55, {1, 2, 3}, {2}, EFI_TIMEOUT},
      {"one after the other, the rest never start", true, 100, {1, 2}, {2, 3}, EFI_TIMEOUT},
      {"one after the other, within the timeout", true, 120, {1, 2, 3}, {}, EFI_SUCCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MpBoard board;
    // A non-null start value, never to be dereferenced, shows that the call itself writes null
    // when no processor failed.
    UINTN* failed = reinterpret_cast<UINTN*>(1);
    const EFI_STATUS status = board.protocol->StartupAllAPs(board.protocol, StallByApicId, row.singleThread, nullptr,
                                                            row.timeoutUs, const_cast<uint64_t*>(stall), &failed);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(board.mp.Calls().back().ran, row.ran);
    if (row.failed.empty()) {
      EXPECT_EQ(failed, nullptr);
      // Without a failure there is no list to read or to free.
      continue;
    }
    ASSERT_NE(failed, nullptr);
    std::vector<size_t> listed;
    // The list has no count; END_OF_CPU_LIST marks its end.
    for (size_t i = 0; failed[i] != END_OF_CPU_LIST && i < 8; ++i) listed.push_back(failed[i]);
    EXPECT_EQ(listed, row.failed);
    EXPECT_EQ(board.bs->FreePool(failed), EFI_SUCCESS);  // the caller's to free
  }
}

struct Signals {
  int count = 0;
};
// The context is the pointer given to CreateEvent, so the count lands in the Signals of the test
// that made the event.
VOID EFIAPI CountSignal(EFI_EVENT, VOID* context) { ++static_cast<Signals*>(context)->count; }

TEST(MpServices, NonBlockingStartsSignalTheWaitEventWhenTheApsAreDone) {
  MpBoard board;
  Signals signals;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(board.bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &signals, &event), EFI_SUCCESS);
  Seen seen{board.protocol, {}, {}};
  ASSERT_EQ(board.protocol->StartupAllAPs(board.protocol, RecordProcessor, 0, event, 0, &seen, nullptr), EFI_SUCCESS);
  // Checked straight after the return without waiting: even a non-blocking start has run its
  // procedures by then.
  EXPECT_EQ(seen.apicIds, (std::vector<uint32_t>{2, 5, 6}));
  EXPECT_EQ(signals.count, 1);
  // front, because the WhoAmI calls made by the procedure are recorded after the start.
  EXPECT_TRUE(board.mp.Calls().front().nonBlocking);

  // One AP: Finished says whether it ended within the timeout.
  const uint64_t stall[8] = {0, 0, 0, 0, 0, 30, 0, 0};
  // Processor 2 has APIC id 5 and stalls for 30 microseconds. A timeout of 0 means no limit, so it
  // finishes; with 10 it does not.
  for (UINTN timeout : {UINTN{0}, UINTN{10}}) {
    // Neither true nor false, so a call that leaves the output unwritten fails the comparison.
    BOOLEAN finished = 7;
    // A non-blocking start returns success even when the AP runs out of time; finished is the only
    // place where the timeout shows.
    ASSERT_EQ(board.protocol->StartupThisAP(board.protocol, StallByApicId, 2, event, timeout,
                                            const_cast<uint64_t*>(stall), &finished),
              EFI_SUCCESS);
    EXPECT_EQ(finished, timeout == 0 ? kTrue : kFalse) << timeout;
  }
  // One signal from StartupAllAPs and one from each StartupThisAP, the timed-out one included: the
  // event says that waiting is over, not that it went well.
  EXPECT_EQ(signals.count, 3);
  // Blocking, the same timeout is a status.
  EXPECT_EQ(board.protocol->StartupThisAP(board.protocol, StallByApicId, 2, nullptr, 10, const_cast<uint64_t*>(stall),
                                          nullptr),
            EFI_TIMEOUT);
}

// Gets the boot services table as its argument. Processor 2 skips the FreePool, so its fault must
// name AllocatePool alone, which shows that the members are gathered for each AP separately.
VOID EFIAPI AllocateOnAp(VOID* buffer) {
  auto* bs = static_cast<EFI_BOOT_SERVICES*>(buffer);
  VOID* memory = nullptr;
  if (bs->AllocatePool(EfiBootServicesData, 16, &memory) == EFI_SUCCESS &&
      emu::Machine::Active()->CurrentCpuIndex() != 2)
    bs->FreePool(memory);  // processor 2 leaves it allocated
}

// Looks up twice although the expected detail names LocateProtocol once: a member is listed once
// per AP however often it is called.
VOID EFIAPI LocateOnAp(VOID* buffer) {
  auto* bs = static_cast<EFI_BOOT_SERVICES*>(buffer);
  VOID* found = nullptr;
  bs->LocateProtocol(const_cast<EFI_GUID*>(&EFI_MP_SERVICES_PROTOCOL_GUID), nullptr, &found);
  bs->LocateProtocol(const_cast<EFI_GUID*>(&EFI_MP_SERVICES_PROTOCOL_GUID), nullptr, &found);
}

constexpr EFI_GUID kApProtocol = Guid("5e1f0c2a-77b3-4c19-9a4e-216d0b83f510");
VOID EFIAPI InstallOnAp(VOID* buffer) {
  auto* bs = static_cast<EFI_BOOT_SERVICES*>(buffer);
  // A null handle asks for a new one, so each AP installs the same GUID on a handle of its own and
  // the three installs do not collide.
  EFI_HANDLE handle = nullptr;
  // Static, because the protocol database keeps the pointer after the procedure has returned.
  static int interface;
  bs->InstallMultipleProtocolInterfaces(&handle, &kApProtocol, &interface, nullptr);
}

// Writes back the value it has just read, so it touches only registers of its own processor and
// uses no boot service. This is the case that must not be reported.
VOID EFIAPI OnlyRegisters(VOID*) { WriteMsr(kMsrMtrrDefaultType, ReadMsr(kMsrMtrrDefaultType)); }

TEST(MpServices, BootServicesCalledByAnApProcedureAreFaults) {
  struct Row {
    const char* name;
    EFI_AP_PROCEDURE procedure;
    std::vector<std::string> details;  // per AP, in processor order; empty: no fault
  };
  const Row rows[] = {
      {"registers only", OnlyRegisters, {}},
      {"pool allocated and freed", AllocateOnAp, {"AllocatePool, FreePool", "AllocatePool", "AllocatePool, FreePool"}},
      {"a protocol installed through the variadic member",
       InstallOnAp,
       {"InstallMultipleProtocolInterfaces", "InstallMultipleProtocolInterfaces", "InstallMultipleProtocolInterfaces"}},
      {"a look-up that leaves no trace", LocateOnAp, {"LocateProtocol", "LocateProtocol", "LocateProtocol"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MpBoard board;
    // A copy of the whole table, function pointers included, to compare byte for byte once the APs
    // have run.
    const EFI_BOOT_SERVICES before = *board.bs;
    ASSERT_EQ(board.protocol->StartupAllAPs(board.protocol, row.procedure, 0, nullptr, 0, board.bs, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(&before, board.bs, sizeof before), 0) << "the table is left as it was";
    // ASSERT, because the loop below indexes the faults by the expected details.
    ASSERT_EQ(board.mp.Faults().size(), row.details.size());
    for (size_t i = 0; i < row.details.size(); ++i) {
      const emu::MpServicesFault& f = board.mp.Faults()[i];
      // One fault per AP in processor order; the APs start at 1, so entry 0 belongs to processor
      // 1.
      EXPECT_EQ(f.processor, i + 1);
      EXPECT_EQ(f.member, "StartupAllAPs");
      EXPECT_EQ(f.detail, "boot services used by the procedure on an AP (the core is not MP-safe): " + row.details[i]);
    }
    // Calls from the boot processor are its own business.
    VOID* found = nullptr;
    // The same member that counts as a fault on an AP, called through the same table, must add
    // nothing to the list here.
    EXPECT_EQ(board.bs->LocateProtocol(const_cast<EFI_GUID*>(&EFI_MP_SERVICES_PROTOCOL_GUID), nullptr, &found),
              EFI_SUCCESS);
    EXPECT_EQ(board.mp.Faults().size(), row.details.size());
  }
}

}  // namespace
