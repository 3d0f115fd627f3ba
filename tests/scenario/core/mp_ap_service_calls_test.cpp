// Boot services called by a procedure on an application processor, on the booted default board:
// another component starts a procedure through the MP services (StartupAllAPs, StartupThisAP)
// before ready to boot; every boot or DXE service it calls is seen at the core's one service entry
// and named in the MP services' fault for that processor, with its caller, and then carried out.
// Procedures on the boot processor, and the board driver's own MTRR update, record nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/report/boot_report.h"
#include "support/hw.h"
#include "support/processor_registers.h"
#include "support/uefi/guid.h"
#include "support/uefi/memory.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/report_samples.h"

namespace {

using emu::Phase;
using emu::Platform;

constexpr char kProbe[] = "ApProbe";  // the component that starts the procedures
constexpr char kNotMpSafe[] = "boot services used by the procedure on an AP (the core is not MP-safe): ";
constexpr EFI_GUID kProbeProtocol = Guid("0c6b7f43-2d1e-4a8b-9f35-7e2a51c08d96");

struct ApArgument {
  EFI_BOOT_SERVICES* bs;
  EFI_DXE_SERVICES* ds;
};
ApArgument* Arg(VOID* argument) { return static_cast<ApArgument*>(argument); }

VOID EFIAPI PoolOnAp(VOID* argument) {
  EFI_BOOT_SERVICES* bs = Arg(argument)->bs;
  VOID* buffer = nullptr;
  if (bs->AllocatePool(EfiBootServicesData, 32, &buffer) == EFI_SUCCESS) bs->FreePool(buffer);
}

VOID EFIAPI VariadicOnAp(VOID* argument) {
  static int interface;
  EFI_BOOT_SERVICES* bs = Arg(argument)->bs;
  EFI_HANDLE handle = nullptr;
  auto* guid = const_cast<EFI_GUID*>(&kProbeProtocol);
  if (bs->InstallMultipleProtocolInterfaces(&handle, guid, &interface, nullptr) == EFI_SUCCESS)
    bs->UninstallMultipleProtocolInterfaces(handle, guid, &interface, nullptr);
}

VOID EFIAPI TplOnAp(VOID* argument) {
  EFI_BOOT_SERVICES* bs = Arg(argument)->bs;
  bs->RestoreTPL(bs->RaiseTPL(TPL_NOTIFY));
}

// The members without a status, twice: each is named once, in the order first called.
VOID EFIAPI MemoryMembersOnAp(VOID* argument) {
  EFI_BOOT_SERVICES* bs = Arg(argument)->bs;
  UINT8 from[8] = {1, 2, 3, 4, 5, 6, 7, 8}, to[8];
  bs->CopyMem(to, from, sizeof to);
  bs->SetMem(to, sizeof to, 0);
  bs->CopyMem(from, to, sizeof to);
}

VOID EFIAPI DxeServiceOnAp(VOID* argument) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor{};
  Arg(argument)->ds->GetMemorySpaceDescriptor(0, &descriptor);
}

// A procedure that ends in a dead loop, as a driver's assertion on an AP does.
VOID EFIAPI DeadLoopOnAp(VOID*) {
  for (;;) SpinPause();
}

VOID EFIAPI RegistersOnly(VOID*) { WriteMsr(kMsrMtrrDefaultType, ReadMsr(kMsrMtrrDefaultType)); }

enum class Start { kAllAps, kThisAp };
constexpr size_t kThisAp = 7;

// Boots the default board; at the start of the connect phase the probe starts `procedure` the
// way `start` says (with its first allocation made to fail when asked).
struct ProbedBoot {
  ApArgument argument{};
  std::unique_ptr<Platform> platform;
  EFI_STATUS status = EFI_NOT_STARTED;

  ProbedBoot(EFI_AP_PROCEDURE procedure, Start start, bool failFirstAllocation) {
    emu::Board board = emu::DefaultBoard();
    board.steps[Phase::Connect].push_back([=, this](Platform& p) {
      emu::Core& core = p.GetCore();
      argument = {core.BootServices(), core.DxeServices()};
      core.RunAs(kProbe, [&] {
        VOID* found = nullptr;
        if (core.BootServices()->LocateProtocol(const_cast<EFI_GUID*>(&EFI_MP_SERVICES_PROTOCOL_GUID), nullptr,
                                                &found) != EFI_SUCCESS)
          return;
        auto* mp = static_cast<EFI_MP_SERVICES_PROTOCOL*>(found);
        if (failFirstAllocation) core.FailAllocation(1);
        status = start == Start::kAllAps ? mp->StartupAllAPs(mp, procedure, 0, nullptr, 0, &argument, nullptr)
                                         : mp->StartupThisAP(mp, procedure, kThisAp, nullptr, 0, &argument, nullptr);
        core.FailAllocation(0);
      });
    });
    platform = std::make_unique<Platform>(board);
    platform->Boot();
  }
};

TEST(MpApServiceCalls, EveryServiceAnApProcedureCallsIsNamedInItsProcessorsFault) {
  struct Row {
    const char* name;
    EFI_AP_PROCEDURE procedure;
    std::string names;  // in the fault of every processor that ran the procedure
    bool failFirstAllocation;
    std::string firstApNames;  // the first AP's, when it differs
  };
  const Row rows[] = {
      {"pool allocated and freed", PoolOnAp, "AllocatePool, FreePool", false, ""},
      {"the variadic members", VariadicOnAp, "InstallMultipleProtocolInterfaces, UninstallMultipleProtocolInterfaces",
       false, ""},
      {"TPL raised and restored", TplOnAp, "RaiseTPL, RestoreTPL", false, ""},
      {"members without a status, one twice", MemoryMembersOnAp, "CopyMem, SetMem", false, ""},
      {"a DXE service", DxeServiceOnAp, "GetMemorySpaceDescriptor", false, ""},
      // A call the core refuses is still a call on the AP; the procedure then frees nothing.
      {"the first allocation refused", PoolOnAp, "AllocatePool, FreePool", true, "AllocatePool"},
  };
  for (const Row& row : rows)
    for (Start start : {Start::kAllAps, Start::kThisAp}) {
      const char* member = start == Start::kAllAps ? "StartupAllAPs" : "StartupThisAP";
      SCOPED_TRACE(std::string(row.name) + ", " + member);
      ProbedBoot boot(row.procedure, start, row.failFirstAllocation);
      Platform& platform = *boot.platform;
      EXPECT_EQ(boot.status, EFI_SUCCESS) << "the calls were carried out; the start itself succeeded";
      emu::MpServices* mp = emu::MpServicesOf(platform);
      ASSERT_NE(mp, nullptr);

      std::vector<size_t> processors;
      if (start == Start::kThisAp)
        processors = {kThisAp};
      else
        for (size_t p = 1; p < 16; ++p) processors.push_back(p);
      // The board driver's StartupAllAPs at ready to boot adds no fault of its own.
      ASSERT_EQ(mp->Faults().size(), processors.size());
      size_t calls = 0;
      for (size_t i = 0; i < processors.size(); ++i) {
        const emu::MpServicesFault& f = mp->Faults()[i];
        SCOPED_TRACE(f.processor);
        EXPECT_EQ(f.member, member);
        EXPECT_EQ(f.processor, processors[i]);
        const std::string& names = i == 0 && !row.firstApNames.empty() ? row.firstApNames : row.names;
        EXPECT_EQ(f.detail, kNotMpSafe + names);
        for (const emu::ApServiceCall& c : f.calls) {
          EXPECT_EQ(c.processor, processors[i]);
          EXPECT_EQ(c.agent, kProbe);
          EXPECT_NE(names.find(c.service), std::string::npos) << c.service;
        }
        calls += f.calls.size();
      }
      // The core saw nothing on an AP beyond what the faults hold: the driver's own procedure
      // calls no service.
      EXPECT_EQ(platform.GetCore().ApServiceCalls().size(), calls);

      // The report names the services and the caller; an AP's calls are no core fault.
      const nlohmann::json report = scenario::Report(platform);
      const nlohmann::json& faults = report["sections"]["MTRRs"]["mpServices"]["faults"];
      ASSERT_EQ(faults.size(), processors.size());
      EXPECT_EQ(faults[0]["calls"][0]["agent"], kProbe);
      const std::string text = emu::RenderBootReport(report, platform.GetBoard());
      const std::string line = "  fault: " + std::string(member) + " on processor " + std::to_string(processors[0]) +
                               ": " + kNotMpSafe + (row.firstApNames.empty() ? row.names : row.firstApNames) +
                               " (called by ApProbe)\n";
      EXPECT_NE(text.find(line), std::string::npos) << line << text.substr(text.find("\nMTRRs\n"), 3000);
      EXPECT_TRUE(platform.GetCore().Faults().empty());
      // Each AP's run is a driver fault of the boot: bootsim's summary counts it and fails.
      EXPECT_EQ(emu::CountDriverFaults(report), processors.size());
    }
}

TEST(MpApServiceCalls, ProceduresOnTheBootProcessorAndTheDriversOwnUpdateRecordNothing) {
  const EFI_AP_PROCEDURE procedures[] = {PoolOnAp, VariadicOnAp, TplOnAp, MemoryMembersOnAp, DxeServiceOnAp};
  // The probe runs every procedure on the boot processor itself, as a caller of StartupAllAPs
  // does for its own share; then one that calls nothing goes to all APs.
  ApArgument argument{};
  EFI_STATUS status = EFI_NOT_STARTED;
  emu::Board board = emu::DefaultBoard();
  board.steps[Phase::Connect].push_back([&](Platform& p) {
    emu::Core& core = p.GetCore();
    argument = {core.BootServices(), core.DxeServices()};
    core.RunAs(kProbe, [&] {
      for (EFI_AP_PROCEDURE procedure : procedures) procedure(&argument);
      VOID* found = nullptr;
      if (core.BootServices()->LocateProtocol(const_cast<EFI_GUID*>(&EFI_MP_SERVICES_PROTOCOL_GUID), nullptr, &found) !=
          EFI_SUCCESS)
        return;
      auto* mp = static_cast<EFI_MP_SERVICES_PROTOCOL*>(found);
      status = mp->StartupAllAPs(mp, RegistersOnly, 0, nullptr, 0, nullptr, nullptr);
    });
  });
  Platform platform(board);
  platform.Boot();
  EXPECT_EQ(status, EFI_SUCCESS);
  emu::MpServices* mp = emu::MpServicesOf(platform);
  ASSERT_NE(mp, nullptr);
  EXPECT_TRUE(mp->Faults().empty());
  EXPECT_TRUE(platform.GetCore().ApServiceCalls().empty());
  // Both starts ran on the APs only: the probe's and the board driver's at ready to boot.
  size_t starts = 0;
  for (const emu::MpServicesCall& c : mp->Calls()) {
    if (c.member != "StartupAllAPs") continue;
    ++starts;
    EXPECT_EQ(c.ran.size(), 15u) << c.agent;
    EXPECT_EQ(std::count(c.ran.begin(), c.ran.end(), size_t{0}), 0) << c.agent;
  }
  EXPECT_EQ(starts, 2u);
}

// A dead loop on an AP ends the boot there: the report names the processor that stopped, and the
// machine is back on the boot processor, so that nothing the core does afterwards (the report,
// the teardown) is taken for a call on the AP.
TEST(MpApServiceCalls, ADeadLoopOnAnApEndsTheBootOnThatProcessorAndLeavesTheBootProcessorRunning) {
  ProbedBoot boot(DeadLoopOnAp, Start::kThisAp, false);
  Platform& platform = *boot.platform;
  ASSERT_TRUE(platform.Halted());
  EXPECT_EQ(platform.HaltProcessor(), kThisAp);
  EXPECT_EQ(platform.HaltAgent(), kProbe);
  EXPECT_EQ(platform.GetMachine().CurrentCpuIndex(), emu::kBootProcessor);
  const nlohmann::json report = scenario::Report(platform);
  EXPECT_EQ(report["halt"]["processor"], kThisAp);
  const std::string text = emu::RenderBootReport(report, platform.GetBoard());
  EXPECT_NE(text.find("BOOT HALTED in connect controllers: ApProbe stopped processor 7 (an AP)"), std::string::npos)
      << text;
  EXPECT_TRUE(platform.GetCore().ApServiceCalls().empty());
}

}  // namespace
