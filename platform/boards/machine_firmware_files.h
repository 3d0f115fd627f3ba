// Readers of what a running Linux machine exposes of its firmware, each length checked against
// the bytes there are: the SMBIOS structure table (SMBIOS 3.7 section 6.1), an ACPI table's header
// (ACPI 6.5 section 5.2.6), /proc/mtrr, and the TCG event log (TCG PC Client PFP 1.05 section
// 10.2: the SHA-1 form and the crypto-agile form), which is replayed into the PCRs it gives.
// `bootsim capture` reads the machine with them and the report reads the capture again with them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

// One structure of an SMBIOS table: where it starts and how many bytes it takes, its formatted
// area, strings and the double NUL included.
struct SmbiosStructureSpan {
  uint8_t type = 0;
  uint16_t handle = 0;
  size_t offset = 0, size = 0;
};
// The structures of `table` up to the end-of-table structure (type 127, left out) or the end of
// the bytes. False with the problem (and the structures before it) when a length runs past the
// end, a formatted area is shorter than its 4-byte header, or a string set has no end.
bool SplitSmbiosTable(const std::vector<uint8_t>& table, std::vector<SmbiosStructureSpan>* structures,
                      std::string* problem);

// Why `bytes`, the file `name` of /sys/firmware/acpi/tables ("DSDT", "SSDT2"), is no ACPI table
// of that signature and length; empty when it is one.
std::string AcpiTableProblem(const std::string& name, const std::vector<uint8_t>& bytes);

// A variable range of /proc/mtrr ("reg00: base=0x000000000 (    0MB), size= 2048MB, count=1:
// write-back"): its register, range and memory type (0 UC, 1 WC, 4 WT, 5 WP, 6 WB).
struct ProcMtrrRange {
  unsigned reg = 0;
  uint64_t base = 0, length = 0;
  uint8_t type = 0;
};
// The ranges of /proc/mtrr's text; false with the line that does not hold.
bool ParseProcMtrr(const std::string& text, std::vector<ProcMtrrRange>* ranges, std::string* problem);
const char* MtrrTypeShortName(uint8_t type);  // "UC", "WC", "WT", "WP", "WB"; "?" for another

// A TCG event log replayed: the events, the banks it has digests of, and the PCRs they give
// (every PCR an event extended, by bank as the report names it, "sha1", "sha256" ..., in the
// report's hex: "0x" and lower-case digits).
struct ReplayedEventLog {
  bool cryptoAgile = false;        // the log starts with the "Spec ID Event03" event
  size_t events = 0;               // every event, the first (the log's header) included
  std::vector<std::string> banks;  // "SHA-1", "SHA-256" ...
  std::map<std::string, std::map<unsigned, std::string>> pcrs;
};
// False with the problem when an event runs past the end of the log, names an algorithm the
// header does not list, or the header itself does not hold.
bool ReplayEventLog(const std::vector<uint8_t>& log, ReplayedEventLog* replayed, std::string* problem);

}  // namespace emu
