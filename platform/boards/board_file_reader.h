// The reader of board description files, shared by the files that read its sections: where a
// file is (for errors and the files it names), one table with the keys it may hold, the value
// parsers, and the refusal that stops a read. Only the board file readers include this.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "platform/boot/board.h"
#include "platform/boards/board_file.h"
#include "platform/boards/board_file_printer.h"
#include "platform/text/published_guids.h"
#include "platform/text/guid_names.h"
#include "platform/services/board_setup_variables.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/runtime_services.h"

namespace emu::board_file {

// Thrown inside the reader; LoadBoardFile turns it into its false.
struct Refusal {
  BoardFileError error;
};

inline int LineOf(const toml::node* node) { return node ? static_cast<int>(node->source().begin.line) : 0; }

inline std::optional<EFI_GUID> ParseGuid(std::string text) {
  if (text == "EFI_GLOBAL_VARIABLE" || text == "global") return published::EFI_GLOBAL_VARIABLE;
  if (text == "EFI_IMAGE_SECURITY_DATABASE_GUID" || text == "image-security-database")
    return published::EFI_IMAGE_SECURITY_DATABASE_GUID;
  if (text == "setup") return kBoardSetupGuid;
  if (text == "sa-setup") return kBoardSaSetupGuid;
  return ParseGuidText(text);
}

inline std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == ':' || c == '_') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct StatusName {
  const char* name;
  EFI_STATUS status;
};
// The statuses a file can name: what a service answers instead of doing its work, and (where a
// key takes it) EFI_SUCCESS.
inline const StatusName kStatuses[] = {
    {"EFI_SUCCESS", EFI_SUCCESS},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_VOLUME_CORRUPTED", EFI_VOLUME_CORRUPTED},
    {"EFI_TIMEOUT", EFI_TIMEOUT},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_INCOMPATIBLE_VERSION", EFI_INCOMPATIBLE_VERSION},
};

// The status of a name, success only when `allowSuccess`; nullopt for any other text.
inline std::optional<EFI_STATUS> StatusByName(const std::string& text, bool allowSuccess) {
  for (const StatusName& s : kStatuses)
    if (text == s.name && (allowSuccess || s.status != EFI_SUCCESS)) return s.status;
  return std::nullopt;
}
inline std::string StatusNames(bool allowSuccess) {
  std::string names;
  for (const StatusName& s : kStatuses)
    if (allowSuccess || s.status != EFI_SUCCESS) names += std::string(names.empty() ? "" : ", ") + s.name;
  return names;
}

struct AttributeName {
  const char* name;
  UINT32 bit;
};
inline const AttributeName kAttributes[] = {
    {"NV", EFI_VARIABLE_NON_VOLATILE},
    {"BS", EFI_VARIABLE_BOOTSERVICE_ACCESS},
    {"RT", EFI_VARIABLE_RUNTIME_ACCESS},
    {"HR", EFI_VARIABLE_HARDWARE_ERROR_RECORD},
    {"AW", EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
    {"AT", EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
    {"AP", EFI_VARIABLE_APPEND_WRITE},
};

inline std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A board file being read: where it is, for errors and for the files it names, the files whose
// base it is (a base that comes round again is a cycle), and the warnings it gave.
struct Source {
  std::string file;
  std::string directory;
  std::vector<std::string> bases;  // the files this one is the base of, the first read first
  mutable std::vector<BoardFileNote> warnings;

  [[noreturn]] void Fail(const toml::node* node, const std::string& key, const std::string& message) const {
    throw Refusal{BoardFileError{file, LineOf(node), key, message}};
  }
  // Something the file asks for that the board cannot have: the board boots without it.
  void Warn(const toml::node* node, const std::string& key, const std::string& message) const {
    warnings.push_back(BoardFileNote{file, LineOf(node), key, message});
  }
  std::string PathOf(const std::string& name) const {
    return name.empty() || name[0] == '/' ? name : directory + "/" + name;
  }
  std::vector<uint8_t> ReadFile(const toml::node* node, const std::string& key, const std::string& name) const {
    const std::string path = PathOf(name);
    // A directory opens like a file and fails only at the first read.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) Fail(node, key, "\"" + path + "\" is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(node, key, "cannot read file \"" + path + "\"");
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (in.bad()) Fail(node, key, "cannot read file \"" + path + "\"");
    return bytes;
  }
};

// The known name nearest to `name` by edit distance, when it is near enough to be a slip of the
// keyboard (two letters, or a third of a longer name, differ); empty otherwise.
inline std::string NearestName(const std::string& name, KeyList known) {
  std::string best;
  size_t bestDistance = std::max<size_t>(2, name.size() / 3) + 1;
  for (const char* k : known) {
    const std::string candidate(k);
    std::vector<size_t> row(candidate.size() + 1);
    for (size_t j = 0; j <= candidate.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= name.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= candidate.size(); ++j) {
        const size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (name[i - 1] == candidate[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    if (row[candidate.size()] < bestDistance) bestDistance = row[candidate.size()], best = candidate;
  }
  return best;
}

// One table of the file with the keys it may hold: an unknown key is refused when it is opened.
class Table {
 public:
  Table(const Source& source, const toml::table& table, std::string prefix, std::initializer_list<const char*> keys)
      : Table(source, table, std::move(prefix), KeyList(keys.begin(), keys.size())) {}
  Table(const Source& source, const toml::table& table, std::string prefix, KeyList keys)
      : source_(source), table_(table), prefix_(std::move(prefix)) {
    for (auto&& [key, node] : table_) {
      const std::string name(key.str());
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return name == k; })) {
        const std::string nearest = NearestName(name, keys);
        source_.Fail(&node, Key(name),
                     std::string(node.is_table() || node.is_array_of_tables() ? "unknown table" : "unknown key") +
                         (nearest.empty() ? "" : "; did you mean \"" + nearest + "\"?"));
      }
    }
  }

  std::string Key(const std::string& key) const { return prefix_.empty() ? key : prefix_ + "." + key; }
  const toml::node* Node(const char* key) const { return table_.get(key); }
  bool Has(const char* key) const { return table_.contains(key); }
  [[noreturn]] void Fail(const char* key, const std::string& message) const {
    source_.Fail(Node(key) ? Node(key) : &table_, Key(key), message);
  }

  std::optional<int64_t> Int(const char* key, int64_t min, int64_t max) const {
    const toml::node* n = Node(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_integer()) Fail(key, "must be an integer");
    const int64_t v = n->as_integer()->get();
    if (v < min || v > max)
      Fail(key,
           "must be from " + std::to_string(min) + " to " + std::to_string(max) + " (is " + std::to_string(v) + ")");
    return v;
  }
  // Unsigned 64-bit values (addresses): TOML integers are signed, so the top bit is out of reach.
  std::optional<uint64_t> Address(const char* key, uint64_t max = INT64_MAX) const {
    auto v = Int(key, 0, static_cast<int64_t>(std::min<uint64_t>(max, INT64_MAX)));
    return v ? std::optional<uint64_t>(static_cast<uint64_t>(*v)) : std::nullopt;
  }
  std::optional<bool> Bool(const char* key) const {
    const toml::node* n = Node(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_boolean()) Fail(key, "must be true or false");
    return n->as_boolean()->get();
  }
  std::optional<std::string> String(const char* key) const {
    const toml::node* n = Node(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_string()) Fail(key, "must be a string");
    return n->as_string()->get();
  }
  std::optional<EFI_GUID> Guid(const char* key) const {
    auto text = String(key);
    if (!text) return std::nullopt;
    auto guid = ParseGuid(*text);
    if (!guid) Fail(key, "not a GUID (8-4-4-4-12 hexadecimal digits): \"" + *text + "\"");
    return guid;
  }
  std::optional<std::vector<uint8_t>> Hex(const char* key) const {
    auto text = String(key);
    if (!text) return std::nullopt;
    auto bytes = ParseHex(*text);
    if (!bytes) Fail(key, "not hexadecimal bytes: \"" + *text + "\"");
    return bytes;
  }
  // A status name: one a service answers with instead of working, or with `allowSuccess` also
  // EFI_SUCCESS.
  std::optional<EFI_STATUS> Status(const char* key, bool allowSuccess = false) const {
    auto text = String(key);
    if (!text) return std::nullopt;
    if (auto status = StatusByName(*text, allowSuccess)) return status;
    Fail(key, "unknown status \"" + *text + "\" (one of " + StatusNames(allowSuccess) + ")");
  }
  const toml::array* Array(const char* key) const {
    const toml::node* n = Node(key);
    if (n == nullptr) return nullptr;
    if (!n->is_array()) Fail(key, "must be an array");
    return n->as_array();
  }
  std::vector<int64_t> Ints(const char* key, int64_t min, int64_t max) const {
    std::vector<int64_t> out;
    const toml::array* a = Array(key);
    if (a == nullptr) return out;
    for (const toml::node& n : *a) {
      if (!n.is_integer()) source_.Fail(&n, Key(key), "every element must be an integer");
      const int64_t v = n.as_integer()->get();
      if (v < min || v > max)
        source_.Fail(&n, Key(key), "every element must be from " + std::to_string(min) + " to " + std::to_string(max));
      out.push_back(v);
    }
    return out;
  }
  std::optional<Table> Sub(const char* key, std::initializer_list<const char*> keys) const {
    return Sub(key, KeyList(keys.begin(), keys.size()));
  }
  std::optional<Table> Sub(const char* key, KeyList keys) const {
    const toml::node* n = Node(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_table()) Fail(key, "must be a table");
    return Table(source_, *n->as_table(), Key(key), keys);
  }
  // [[key]]: every element a table with the given keys.
  std::vector<Table> Tables(const char* key, std::initializer_list<const char*> keys) const {
    return Tables(key, KeyList(keys.begin(), keys.size()));
  }
  std::vector<Table> Tables(const char* key, KeyList keys) const {
    std::vector<Table> out;
    const toml::array* a = Array(key);
    if (a == nullptr) return out;
    size_t i = 0;
    for (const toml::node& n : *a) {
      const std::string k = Key(key) + "[" + std::to_string(i++) + "]";
      if (!n.is_table()) source_.Fail(&n, k, "must be a table");
      out.emplace_back(source_, *n.as_table(), k, keys);
    }
    return out;
  }
  // Exactly one of the keys is there; which one (or -1 with none when `optional`).
  int OneOf(std::initializer_list<const char*> keys, bool optional = false) const {
    int found = -1, i = 0;
    std::string names;
    for (const char* k : keys) {
      names += std::string(names.empty() ? "" : ", ") + k;
      if (Has(k)) {
        if (found >= 0) Fail(k, "give only one of " + names);
        found = i;
      }
      ++i;
    }
    if (found < 0 && !optional) source_.Fail(&table_, prefix_, "needs one of " + names);
    return found;
  }
  const Source& source() const { return source_; }
  const toml::table& table() const { return table_; }
  const std::string& prefix() const { return prefix_; }

 private:
  const Source& source_;
  const toml::table& table_;
  std::string prefix_;
};

// A step that puts what a board file names into the variable store on the platform's first
// boot only: a reboot keeps what the last boot left, as the store of a real board does.
struct FirstBootStep {
  std::function<void(Platform&)> apply;
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
  FirstBootStep(std::function<void(Platform&)> f) : apply(std::move(f)) {}
  FirstBootStep(const FirstBootStep& other) : apply(other.apply) {}
  FirstBootStep& operator=(const FirstBootStep& other) {
    apply = other.apply;
    done = std::make_shared<bool>(false);
    return *this;
  }
  void operator()(Platform& platform) const {
    if (*done) return;
    *done = true;
    apply(platform);
  }
};

inline Phase ParsePhase(const Table& t, const char* key, Phase fallback) {
  auto text = t.String(key);
  if (!text) return fallback;
  for (Phase p : kAllPhases)
    if (*text == PhaseName(p)) return p;
  std::string names;
  for (Phase p : kAllPhases) names += std::string(names.empty() ? "\"" : ", \"") + PhaseName(p) + "\"";
  t.Fail(key, "unknown phase \"" + *text + "\" (one of " + names + ")");
}

inline bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The devices' sections (board_file_devices.cpp): [[pci_functions]]; [[volumes]],
// [[pci_io_devices]], [[images]] and replace_images; the mode keys of [secure_boot] (the table
// as the Secure Boot reader opened it).
void ReadPciFunctions(const Table& root, Board& b);
void ReadVolumesAndImages(const Table& root, Board& b);
void ReadBlockDevicesAndAdmission(const Table& root, Board& b);
void ReadSecureBootMode(const Table& secureBoot, Board& b);
void PrintSecureBootMode(Section& secureBoot, Board& b);
// [boot_manager] and [[boot_options]] (board_file_boot_manager.cpp).
void ReadBootManager(const Table& root, Board& b);
void PrintBootManager(Printer& printer, Board& b);
// [rules] expect (board_file_rules.cpp).
void ReadRules(const Table& root, Board& b);
// [[expect]] (board_file_expectations.cpp).
void ReadExpectations(const Table& root, Board& b);
// [os] virtual_address_offset and boot_services_reclaim (board_file_os.cpp).
void ReadOs(const Table& root, Board& b);
void PrintOs(Printer& printer, Board& b);

}  // namespace emu::board_file
