// The default board's TPM 2.0 (platform/services/tpm.h) and its protocol front-ends: which of
// EFI_TCG2_PROTOCOL and EFI_TCG_PROTOCOL the firmware installs, and whether their
// HashLogExtendEvent fails; the "TPM" report section (every measurement, the PCRs) and the export
// of DIR/tpm/eventlog.bin (the crypto-agile event log) and DIR/tpm/pcrs.txt (the PCRs the log
// names, as TPM2_PCR_Read returns them, in the form tpm2_eventlog prints its replay).
//
// Tests change the board through TpmConfig(board) before booting it.
#pragma once

#include <optional>

#include <string>

#include "platform/boot/board.h"
#include "platform/services/measured_boot.h"
#include "platform/services/tpm.h"
#include "support/uefi/base.h"

namespace emu {

class Tcg2Protocol;
class TcgProtocol;

struct TpmBoardConfig {
  bool tcg2Protocol = true;  // EFI_TCG2_PROTOCOL installed
  bool tcgProtocol = false;  // EFI_TCG_PROTOCOL (TCG 1.2) installed
  // What HashLogExtendEvent of each returns instead of measuring (EFI_SUCCESS: it measures).
  EFI_STATUS tcg2Failure = EFI_SUCCESS;
  EFI_STATUS tcgFailure = EFI_SUCCESS;
  // The TPM itself: its family, its PCR banks (allocated at its first power-on) and its misbehaviour.
  TpmConfig tpm;
  // The board firmware's own measurements (platform/services/measured_boot.h).
  MeasuredBootConfig measuredBoot;
  // The PCR banks the board's setup asks for at ready to boot (SetActivePcrBanks), for the next
  // boot; none asked for when empty.
  std::optional<TpmBanks> requestBanks;
};

// The TPM configuration of a board that has the TPM defaults, or null.
TpmBoardConfig* TpmConfig(Board& board);
// The platform's TPM and front-ends (null without the TPM defaults).
Tpm* TpmOf(Platform& platform);
Tcg2Protocol* Tcg2Of(Platform& platform);
MeasuredBoot* MeasuredBootOf(Platform& platform);
TcgProtocol* TcgOf(Platform& platform);

// Adds this area's part of the default board: TPM 2.0, EFI_TCG2_PROTOCOL and EFI_TCG_PROTOCOL.
void AddTpmDefaults(Board& board);

}  // namespace emu
