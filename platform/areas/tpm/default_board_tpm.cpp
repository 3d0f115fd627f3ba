// The default board: the reference TPM 2.0 with the SHA-1 and SHA-256 banks, EFI_TCG2_PROTOCOL installed, EFI_TCG_PROTOCOL not
// (a TPM 2.0 firmware's usual set); the "TPM" report section and export are in
// platform/areas/tpm/tpm_section.cpp.
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/areas/tpm/tpm_section.h"
#include "platform/text/published_guids.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/boot/per_platform_state.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
#include "platform/services/measured_boot.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "support/uefi/tcg_events.h"

namespace emu {
namespace {

using nlohmann::json;

struct TpmState {
  Tpm tpm;
  Tcg2Protocol tcg2{tpm};
  TcgProtocol tcg{tpm};
  MeasuredBoot measuredBoot;
};

// Holds the configuration by value, so that it travels with copies of the board, and state made
// afresh for each platform the board is copied into.
struct TpmSetup {
  TpmBoardConfig config;
  PerPlatformState<TpmState> state;
  void operator()(Platform& platform) const {
    Core& core = platform.GetCore();
    state->tpm.Configure(config.tpm);
    state->tpm.PowerOn();
    // What the earlier firmware measured before the core ran.
    state->measuredBoot.PowerOn(state->tpm, config.measuredBoot);
    if (config.tcg2Protocol) {
      state->tcg2.Install(core);
      state->tcg2.FailHashLogExtend(config.tcg2Failure);
    }
    if (config.tcgProtocol) {
      state->tcg.Install(core);
      state->tcg.FailHashLogExtend(config.tcgFailure);
    }
  }
};

TpmState* StateOf(Platform& platform) {
  for (auto& step : platform.GetBoard().setup)
    if (auto* setup = step.target<TpmSetup>()) return setup->state.get();
  return nullptr;
}

}  // namespace

TpmBoardConfig* TpmConfig(Board& board) {
  for (auto& step : board.setup)
    if (auto* setup = step.target<TpmSetup>()) return &setup->config;
  return nullptr;
}

Tpm* TpmOf(Platform& platform) {
  TpmState* s = StateOf(platform);
  return s ? &s->tpm : nullptr;
}
MeasuredBoot* MeasuredBootOf(Platform& platform) {
  TpmState* s = StateOf(platform);
  return s ? &s->measuredBoot : nullptr;
}
Tcg2Protocol* Tcg2Of(Platform& platform) {
  TpmState* s = StateOf(platform);
  return s ? &s->tcg2 : nullptr;
}
TcgProtocol* TcgOf(Platform& platform) {
  TpmState* s = StateOf(platform);
  return s ? &s->tcg : nullptr;
}

void AddTpmDefaults(Board& board) {
  RegisterGuidName(published::EFI_TCG2_PROTOCOL_GUID, "EFI_TCG2_PROTOCOL");
  RegisterGuidName(published::EFI_TCG_PROTOCOL_GUID, "EFI_TCG_PROTOCOL");
  board.setup.push_back(TpmSetup{});
  // The Secure Boot policy is measured before the first driver runs, the separators before the
  // boot manager loads the first boot option: each first in its phase.
  auto& entry = board.steps[Phase::DriverEntry];
  entry.insert(entry.begin(), [](Platform& platform) {
    if (MeasuredBoot* measured = MeasuredBootOf(platform))
      platform.GetCore().RunAs("PlatformTpmDxe", [&] { measured->MeasureSecureBootPolicy(platform.GetCore()); });
  });
  auto& boot = board.steps[Phase::ReadyToBoot];
  boot.insert(boot.begin(), [](Platform& platform) {
    if (MeasuredBoot* measured = MeasuredBootOf(platform))
      platform.GetCore().RunAs("PlatformTpmDxe", [&] { measured->MeasureSeparators(); });
  });
  board.reports.push_back(TpmReportContributor());
}

}  // namespace emu
