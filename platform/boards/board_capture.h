// Taking a board from a running Linux machine: what it exposes of its firmware (SMBIOS, ACPI
// tables, the memory map, EFI variables, the TPM event log, processors and MTRRs, PCI functions)
// is read from a tree laid out like its /sys, /proc and /dev and written as a board file on the
// default board (DIR/board.toml) with its files beside it. Each source that is missing,
// unreadable or malformed is named in the summary and left to the base board.
#pragma once

#include <string>
#include <vector>

namespace emu {

// One source of the machine and what became of it.
struct CaptureSource {
  enum class State { kCaptured, kMissing, kUnreadable, kMalformed, kLeftOut };
  std::string name;  // "smbios", "acpi FACP", "efi variable PK", "pci 0000:00:02.0" ...
  State state = State::kCaptured;
  std::string detail;  // what was taken, or why not
};
const char* CaptureStateName(CaptureSource::State state);  // "captured", "missing" ...

// Reads the machine under `root` ("/" for this one) into `directory` (made when it is not there):
// board.toml and its files. False with the reason when the directory cannot be made or written;
// a source that cannot be read is no failure, it is in `summary`.
bool CaptureBoard(const std::string& root, const std::string& directory, std::vector<CaptureSource>* summary,
                  std::string* error);

// The summary, a line per source: "smbios: captured: 42 structures ...".
std::string CaptureSummaryText(const std::vector<CaptureSource>& summary);

}  // namespace emu
