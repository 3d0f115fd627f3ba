// The printer of board description files (board_file_printer.h): TOML text with a comment for
// each section, every key of the reader's table printed or said why not.
#include "platform/boards/board_file_printer.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/boards/board_file_reader.h"
#include "platform/text/guid_names.h"

namespace emu::board_file {

void Printer::Root(const std::string& key, const std::string& value, const std::string& comment) {
  if (!comment.empty()) root_ += "# " + comment + "\n";
  root_ += key + " = " + value + "\n";
}

void Printer::Comment(const std::string& text) { body_ += text.empty() ? "\n" : "# " + text + "\n"; }

void Printer::Head(const std::string& comment) {
  size_t at = 0;
  while (at <= comment.size()) {
    const size_t end = comment.find('\n', at);
    const std::string line = comment.substr(at, end == std::string::npos ? std::string::npos : end - at);
    head_ += line.empty() ? "#\n" : "# " + line + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

Section::Section(Printer& printer, std::string header, std::string prefix, KeyList keys, const std::string& comment)
    : printer_(printer), prefix_(std::move(prefix)), keys_(keys), handled_(keys.size(), false) {
  if (!header.empty()) {
    printer_.Comment("");
    if (!comment.empty()) printer_.Comment(comment);
    printer_.Line(header);
  }
}

Section::~Section() {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (!handled_[i]) printer_.NoteUnprinted(prefix_.empty() ? keys_[i] : prefix_ + "." + keys_[i]);
}

void Section::Handle(const char* key) {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (std::strcmp(keys_[i], key) == 0) {
      handled_[i] = true;
      return;
    }
  // A key the reader does not know would be refused when the printout is read back.
  printer_.NoteUnprinted((prefix_.empty() ? std::string() : prefix_ + ".") + key + " (not a key of the reader)");
}

void Section::Set(const char* key, const std::string& value, const std::string& comment) {
  Handle(key);
  printer_.Line(std::string(key) + " = " + value + (comment.empty() ? "" : "  # " + comment));
}

void Section::Skip(const char* key, const std::string& why) {
  Handle(key);
  printer_.Line(std::string("# ") + key + ": " + why);
}

void Section::Elsewhere(const char* key) { Handle(key); }

void Section::RestElsewhere() { std::fill(handled_.begin(), handled_.end(), true); }

void NoEntries(Printer& printer, const std::string& name, KeyList keys, const std::string& comment) {
  std::string list;
  for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
  printer.Comment("");
  printer.Comment(comment);
  printer.Comment(name + ": none (keys: " + list + ")");
}

std::string Dec(int64_t value) { return std::to_string(value); }

std::string Hex(uint64_t value, int digits) {
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::to_string(static_cast<int64_t>(value));
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string QuoteUtf16(const std::u16string& text) {
  std::string ascii;
  for (char16_t c : text) ascii += static_cast<char>(c);
  return Quote(ascii);
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (uint8_t b : bytes) out += kDigits[b >> 4], out += kDigits[b & 0xF];
  return out + "\"";
}

std::string StringList(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& s : items) quoted.push_back(Quote(s));
  return List(quoted);
}

std::string List(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
  return out + "]";
}

std::string GuidValue(const EFI_GUID& guid) { return Quote(GuidTextLower(guid)); }

std::string StatusValue(EFI_STATUS status) {
  for (const StatusName& s : kStatuses)
    if (s.status == status) return Quote(s.name);
  return Quote("?");
}

std::string Value64(uint64_t value) {
  if (value <= static_cast<uint64_t>(INT64_MAX)) return Hex(value);
  char text[32];
  std::snprintf(text, sizeof text, "\"0x%016llX\"", static_cast<unsigned long long>(value));
  return text;
}

void PrintGiven(Printer& printer, Board& board, const std::string& section, KeyList keys, const std::string& comment,
                bool entries) {
  if (entries) {
    bool any = false;
    for (const Board::GivenTable& g : board.givenTables) {
      if (g.section != section || !g.entry) continue;
      Section s(printer, "[[" + section + "]]", section, keys, any ? "" : comment);
      any = true;
      for (const auto& [key, value] : g.lines) printer.Line(key + " = " + value);
      s.RestElsewhere();
    }
    if (!any) NoEntries(printer, "[[" + section + "]]", keys, comment + " (the base board's own, if any, are in code)");
    return;
  }
  // A table: the keys of every file of the chain, a later file's value of a key replacing an
  // earlier one's.
  std::vector<std::pair<std::string, std::string>> lines;
  for (const Board::GivenTable& g : board.givenTables) {
    if (g.section != section || g.entry) continue;
    for (const auto& line : g.lines) {
      auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == line.first; });
      if (it != lines.end())
        it->second = line.second;
      else
        lines.push_back(line);
    }
  }
  Section s(printer, lines.empty() ? "" : "[" + section + "]", section, keys, comment);
  if (lines.empty()) NoEntries(printer, "[" + section + "]", keys, comment + " (the base board's own)");
  for (const auto& [key, value] : lines) printer.Line(key + " = " + value);
  s.RestElsewhere();
}

}  // namespace emu::board_file
