// The emulated TPM on the measurement path every emulated component shares: one
// HashLogExtendEvent through EFI_TCG2_PROTOCOL (the data hashed in both banks, TPM2_PCR_Extend in
// the reference TPM, the event kept) and through EFI_TCG_PROTOCOL over the reference TPM 1.2
// (SHA-1, TPM_Extend); the same with the library switched to the other family before each call
// (two TPMs of both families in one process); a boot of the TPM 1.2 board;
// the event log serialised, and a verifier's replay of it, for logs of 16 to 1024 events.
// Counter `log_bytes`: the size of the serialised log.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "support/uefi/tcg_events.h"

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
        tcg2.Protocol(), EFI_TCG2_EXTEND_FLAGS{0}, reinterpret_cast<uintptr_t>(kText.data()), kText.size(),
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

std::vector<uint8_t> TcgActionEvent() {
  std::vector<uint8_t> e(TCG_PCR_EVENT_HEADER_SIZE + kText.size(), 0);
  const uint32_t pcr = 7, type = 0x80000007, size = static_cast<uint32_t>(kText.size());
  std::memcpy(e.data(), &pcr, 4);
  std::memcpy(e.data() + 4, &type, 4);
  std::memcpy(e.data() + 28, &size, 4);
  std::memcpy(e.data() + TCG_PCR_EVENT_HEADER_SIZE, kText.data(), kText.size());
  return e;
}

// Arg 1: a TPM 2.0 answers a command between two calls, so each call loads the TPM 1.2 again.
void BM_TcgHashLogExtendEvent_Tpm12(benchmark::State& state) {
  emu::Core core;
  emu::Tpm tpm;
  emu::Tpm other;
  tpm.Configure({.banks = EFI_TCG2_BOOT_HASH_ALG_SHA1, .family = emu::TpmFamily::k12});
  other.PowerOn();
  tpm.PowerOn();
  emu::TcgProtocol tcg(tpm);
  tcg.Install(core);
  std::vector<uint8_t> event = TcgActionEvent();
  UINT32 number = 0;
  EFI_PHYSICAL_ADDRESS last = 0;
  size_t n = 0;
  for (auto _ : state) {
    if (state.range(0)) benchmark::DoNotOptimize(other.Sha256Pcr(0));
    benchmark::DoNotOptimize(tcg.Protocol()->HashLogExtendEvent(
        tcg.Protocol(), reinterpret_cast<uintptr_t>(kText.data()), kText.size(), TPM_ALG_SHA,
        reinterpret_cast<TCG_PCR_EVENT*>(event.data()), &number, &last));
    if (++n % 4096 == 0) {
      state.PauseTiming();
      tpm.PowerOn();
      tcg.Install(core);
      state.ResumeTiming();
    }
  }
  state.SetLabel(state.range(0) ? "switching families" : "TPM 1.2 loaded");
}
BENCHMARK(BM_TcgHashLogExtendEvent_Tpm12)->Arg(0)->Arg(1);

// Boots of a repository board, by name: the default (TPM 2.0) and the TPM 1.2 board.
void BM_BoardBoot(benchmark::State& state, const char* name) {
  emu::Board board;
  if (!emu::BoardByName(name, &board)) return state.SkipWithError("no such board");
  for (auto _ : state) {
    emu::Platform platform(board);
    platform.Boot();
    benchmark::DoNotOptimize(platform.Halted());
  }
}
BENCHMARK_CAPTURE(BM_BoardBoot, default, "default")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoardBoot, tpm12_desktop, "tpm12-desktop")->Unit(benchmark::kMillisecond);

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
