// The emulated TPM on the measurement path every emulated component shares: one
// HashLogExtendEvent through EFI_TCG2_PROTOCOL (the data hashed in both banks, TPM2_PCR_Extend in
// the reference TPM, the event kept),
// the event log serialised, and a verifier's replay of it, for logs of 16 to 1024 events.
// Counter `log_bytes`: the size of the serialised log.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"

namespace {

const std::string kText = "Security Level is Downgraded to 0";

std::vector<uint8_t> ActionEvent() {
  std::vector<uint8_t> e(18 + kText.size());
  const uint32_t size = static_cast<uint32_t>(e.size()), header = 14, pcr = 7, type = 0x80000007;
  const uint16_t version = 1;
  std::memcpy(e.data(), &size, 4);
  std::memcpy(e.data() + 4, &header, 4);
  std::memcpy(e.data() + 8, &version, 2);
  std::memcpy(e.data() + 10, &pcr, 4);
  std::memcpy(e.data() + 14, &type, 4);
  std::memcpy(e.data() + 18, kText.data(), kText.size());
  return e;
}

void BM_Tcg2HashLogExtendEvent(benchmark::State& state) {
  emu::Core core;
  emu::Tpm tpm;
  emu::Tcg2Protocol tcg2(tpm);
  tpm.PowerOn();
  tcg2.Install(core);
  std::vector<uint8_t> event = ActionEvent();
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tcg2.Protocol()->HashLogExtendEvent(
        tcg2.Protocol(), 0, reinterpret_cast<uintptr_t>(kText.data()), kText.size(),
        reinterpret_cast<EFI_TCG2_EVENT*>(event.data())));
    // Keep the log from growing without bound across iterations.
    if (++n % 4096 == 0) {
      state.PauseTiming();
      tpm.PowerOn();
      tcg2.Install(core);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_Tcg2HashLogExtendEvent);

void BM_EventLogSerialiseAndReplay(benchmark::State& state) {
  emu::Tpm tpm;
  tpm.PowerOn();
  for (int64_t i = 0; i < state.range(0); ++i)
    tpm.HashLogExtend(static_cast<uint32_t>(i % 8), 0x80000007, kText.data(), kText.size(), kText.data(), kText.size(),
                      "bench", "bench");
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> log = tpm.EventLog();
    emu::PcrBanks banks;
    benchmark::DoNotOptimize(emu::Tpm::Replay(log, &banks));
    bytes = log.size();
  }
  state.counters["log_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EventLogSerialiseAndReplay)->Arg(16)->Arg(128)->Arg(1024);

}  // namespace
