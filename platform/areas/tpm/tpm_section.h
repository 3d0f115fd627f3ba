// The "TPM" report section of a board with the TPM defaults (platform/areas/tpm/default_board_tpm.h),
// and the decoding it shares with the other sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/boot/board.h"

namespace emu {

ReportContributor TpmReportContributor();

// "EV_EFI_ACTION", or the number in hexadecimal for a type without a name.
std::string TcgEventTypeName(uint32_t type);
// The event types a log names, with their names (EV_NO_ACTION included).
struct TcgEventTypeEntry {
  const char* name;
  uint32_t type;
};
extern const TcgEventTypeEntry kTcgEventTypes[];
extern const size_t kTcgEventTypeCount;
// The PCRs the log replays to, for the PCRs it extends, in the form of the "pcrs:" part of
// tpm2_eventlog's output ("pcrs:\n  sha1:\n    7  : 0x...\n" ...); "" for a malformed log.
std::string PcrsText(const std::vector<uint8_t>& eventLog);

}  // namespace emu
