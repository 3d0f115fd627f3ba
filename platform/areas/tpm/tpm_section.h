// The "TPM" report section of a board with the TPM defaults (platform/areas/tpm/default_board_tpm.h),
// and the decoding it shares with the other sections (the event types' names are in
// platform/text/tcg_event_types.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/boot/board.h"
#include "platform/text/tcg_event_types.h"

namespace emu {

ReportContributor TpmReportContributor();

// The PCRs the log replays to, for the PCRs it extends, in the form of the "pcrs:" part of
// tpm2_eventlog's output ("pcrs:\n  sha1:\n    7  : 0x...\n" ...); "" for a malformed log.
std::string PcrsText(const std::vector<uint8_t>& eventLog);

// The same PCRs of the same banks as TPM2_PCR_Read returns them from `tpm`, in the same form: what
// the export writes, and what a verifier's replay of the log must equal. "" when the log is
// malformed or the TPM refuses the read.
class Tpm;
std::string TpmPcrsText(Tpm& tpm, const std::vector<uint8_t>& eventLog);

}  // namespace emu
