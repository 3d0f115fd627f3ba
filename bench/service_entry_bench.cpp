// The core's service entry and the MP services around it: a cheap boot service called from the
// boot processor (every boot service passes the same entry), and one StartupAllAPs on a board of
// sixteen processors whose procedure makes no call (MTRR-update sized) or one boot-service call.
#include <benchmark/benchmark.h>

#include "platform/core/core.h"
#include "platform/machine/machine.h"
#include "platform/services/mp_services.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/mp_services.h"

namespace {

void BM_BootServiceCall_Bsp(benchmark::State& state) {
  emu::Machine machine;
  emu::Core core;
  core.SetRunningProcessor([&machine] { return machine.CurrentCpuIndex(); });  // as the platform wires it
  EFI_BOOT_SERVICES* bs = core.BootServices();
  UINT64 count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bs->GetNextMonotonicCount(&count));
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_BootServiceCall_Bsp);

VOID EFIAPI ApDoesNothing(VOID*) {}
VOID EFIAPI ApCallsAService(VOID* argument) {
  UINT64 count = 0;
  static_cast<EFI_BOOT_SERVICES*>(argument)->GetNextMonotonicCount(&count);
}

// Arg: 0 the procedure calls nothing, 1 it calls one boot service on each AP.
void BM_StartupAllAps(benchmark::State& state) {
  emu::Machine machine;
  for (uint32_t apic = 1; apic < 16; ++apic) machine.AddCpu(apic);
  emu::Core core;
  core.SetRunningProcessor([&machine] { return machine.CurrentCpuIndex(); });
  emu::MpServices mp{core, machine};
  mp.Install();
  EFI_MP_SERVICES_PROTOCOL* protocol = mp.Protocol();
  const EFI_AP_PROCEDURE procedure = state.range(0) ? ApCallsAService : ApDoesNothing;
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol->StartupAllAPs(protocol, procedure, 0, nullptr, 0, core.BootServices(), nullptr));
    mp.ClearCalls();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 15));
  state.SetLabel(state.range(0) ? "one service call per AP" : "no service call");
}
// A fixed count: each AP's call leaves a fault record behind, which piles up.
BENCHMARK(BM_StartupAllAps)->Arg(0)->Arg(1)->Iterations(10000);

}  // namespace
