// The printer of board description files: the effective board (its base included) written back as
// a commented board file that the reader reads into the same board. Each section's printer sits
// beside its reader and takes the reader's own key table, so a key the reader knows and the
// printer leaves out is caught: a section that closes with a key neither printed nor skipped
// names it in Printer::Unprinted() (the board file tests fail on it).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/boot/board.h"
#include "support/uefi/base.h"
#include "support/uefi/guid.h"

namespace emu::board_file {

// The keys one table of a board file may hold: the reader refuses any other, the printer prints
// every one.
using KeyList = std::span<const char* const>;

class Printer {
 public:
  // Lines that belong to the root table, which TOML wants before the first table header.
  void Root(const std::string& key, const std::string& value, const std::string& comment = "");
  // A comment line (or a blank line for "") in the body.
  void Comment(const std::string& text);
  void Line(const std::string& text) { body_ += text + "\n"; }
  std::string Text() const { return head_ + root_ + body_; }
  void Head(const std::string& comment);  // the file's opening comment
  // "chipset.smi_enable" ...: keys a section's printer closed without printing or skipping.
  const std::vector<std::string>& Unprinted() const { return unprinted_; }
  void NoteUnprinted(const std::string& key) { unprinted_.push_back(key); }

 private:
  std::string head_, root_, body_;
  std::vector<std::string> unprinted_;
};

// One table (or one entry of an array of tables) being printed: every key of its list must be
// printed (Set), left out with the reason (Skip), or said to be printed elsewhere (Elsewhere)
// before it closes.
class Section {
 public:
  // `header`: "[core]", "[[cmos]]", or "" for keys printed into a table already open.
  Section(Printer& printer, std::string header, std::string prefix, KeyList keys, const std::string& comment = "");
  ~Section();
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  void Set(const char* key, const std::string& value, const std::string& comment = "");
  void Skip(const char* key, const std::string& why);
  void Elsewhere(const char* key);
  // Every key not yet handled printed elsewhere (a table written back as the file gave it).
  void RestElsewhere();

 private:
  void Handle(const char* key);
  Printer& printer_;
  std::string prefix_;
  KeyList keys_;
  std::vector<bool> handled_;
};

// An array of tables with no entries: a comment naming its keys; they count as printed.
void NoEntries(Printer& printer, const std::string& name, KeyList keys, const std::string& comment);

// Values in TOML.
std::string Dec(int64_t value);
std::string Hex(uint64_t value, int digits = 0);  // "0x1F"; 64-bit values above INT64_MAX in decimal wrap
std::string Bool(bool value);
std::string Quote(const std::string& text);
std::string QuoteUtf16(const std::u16string& text);             // ASCII text of UCS-2
std::string HexBytes(const std::vector<uint8_t>& bytes);        // "0a1b2c" quoted
std::string StringList(const std::vector<std::string>& items);  // ["a", "b"]
std::string List(const std::vector<std::string>& values);       // [1, 2] from formatted values
std::string GuidValue(const EFI_GUID& guid);
std::string StatusValue(EFI_STATUS status);  // the status's name, quoted
// A 64-bit value as the 64-bit fields take it: an integer, or "0x..." with the top bit set.
std::string Value64(uint64_t value);

// The sections written back as the file gave them (the steps they make hold no data to print):
// every entry the board files of the chain gave, in the order they were read.
void PrintGiven(Printer& printer, Board& board, const std::string& section, KeyList keys, const std::string& comment,
                bool entries);

// The section printers, each beside its reader (board_file*.cpp).
void PrintCoreToConsole(Printer& printer, Board& board);  // [core] to [console]
void PrintStepSections(Printer& printer, Board& board);   // [[pcds]] to [[faults]], [variable_store]
void PrintSecureBootAndProvisioning(Printer& printer, Board& board);
void PrintFirmwareTables(Printer& printer, Board& board);  // [smbios], [tpm], [phat]
void PrintDevices(Printer& printer, Board& board);         // [[pci_functions]] to [admission]
void PrintRules(Printer& printer, Board& board);
void PrintExpectations(Printer& printer, Board& board);

}  // namespace emu::board_file
