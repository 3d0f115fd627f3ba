// bootsim capture (see board_capture.h). Every source is read with its length checked and written
// beside the board file; the board file's keys are those of boards/README.md.
#include "platform/boards/board_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/boards/default_board.h"
#include "platform/boards/machine_firmware_files.h"
#include "platform/boot/platform.h"
#include "platform/machine/machine.h"
#include "platform/machine/mtrr_effective_map.h"
#include "platform/machine/pci_express.h"
#include "platform/text/guid_names.h"

namespace emu {

namespace fs = std::filesystem;
using State = CaptureSource::State;

const char* CaptureStateName(State state) {
  switch (state) {
    case State::kCaptured: return "captured";
    case State::kMissing: return "missing";
    case State::kUnreadable: return "unreadable";
    case State::kMalformed: return "malformed";
    case State::kLeftOut: return "left out";
  }
  return "?";
}

std::string CaptureSummaryText(const std::vector<CaptureSource>& summary) {
  std::string text;
  for (const CaptureSource& s : summary)
    text += s.name + ": " + CaptureStateName(s.state) + (s.detail.empty() ? "" : ": " + s.detail) + "\n";
  return text;
}

namespace {

// The limits of the board file's keys the capture writes (boards/README.md).
constexpr uint64_t kTopOfUpperLimit = 1ull << 39;  // [memory] top_of_upper is below 512 GiB
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kFourGiB = 1ull << 32;
constexpr size_t kMaxProcessors = 256;
constexpr unsigned kMinAddressBits = 36, kMaxAddressBits = 52;
constexpr unsigned kMaxThreadsPerCore = 8, kMaxCoresPerPackage = 128;
constexpr size_t kMaxVariableMtrrs = 32;
constexpr size_t kSmbiosEntryPoint3Size = 24, kSmbiosEntryPoint2Size = 31;
constexpr size_t kEfiVariableAttributesSize = 4;
constexpr size_t kGuidTextSize = 36;
// IA32_MTRRCAP and IA32_MTRR_DEF_TYPE (Intel SDM volume 3, section 12.11).
constexpr uint32_t kMsrMtrrCap = 0xFE, kMsrMtrrDefType = 0x2FF;
constexpr uint64_t kMtrrCapFixed = 1ull << 8;
// PCI configuration header (PCI Local Bus 3.0 section 6.1).
constexpr size_t kPciVendorIdOffset = 0x00, kPciDeviceIdOffset = 0x02, kPciClassCodeOffset = 0x09,
                 kPciHeaderTypeOffset = 0x0E;
constexpr size_t kPciHeaderSize = 64, kPciLegacyConfigSize = 256, kPciExtendedConfigSize = 4096;

// A file of the machine: its bytes, or what was wrong with it.
struct SourceFile {
  State state = State::kCaptured;
  std::string why;
  std::vector<uint8_t> bytes;
};

SourceFile ReadSource(const std::string& path) {
  SourceFile f;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec)) && !fs::exists(path, ec)) return {State::kMissing, "no " + path, {}};
  if (fs::is_directory(path, ec)) return {State::kUnreadable, path + " is a directory", {}};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {errno == ENOENT ? State::kMissing : State::kUnreadable, path + ": " + std::strerror(errno), {}};
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      f = {State::kUnreadable, path + ": " + std::strerror(errno), {}};
      break;
    }
    if (n == 0) break;
    f.bytes.insert(f.bytes.end(), buffer, buffer + n);
  }
  close(fd);
  return f;
}

std::string Hex(uint64_t v, int digits = 0) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}
std::string HexBytes(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < size; ++i) s += kDigits[data[i] >> 4], s += kDigits[data[i] & 0xF];
  return s;
}
uint64_t Le(const std::vector<uint8_t>& b, size_t at, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
  return v;
}
// A TOML basic string of plain text.
std::string Quoted(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    s += c;
  }
  return s + "\"";
}

// The capture directory being written.
class Output {
 public:
  explicit Output(std::string directory) : directory_(std::move(directory)) {}
  // Writes DIR/name; false (and the error kept) when it cannot.
  bool Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    if (!error_.empty()) return false;
    const fs::path path = fs::path(directory_) / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) error_ = "cannot write " + path.string();
    return error_.empty();
  }
  bool Write(const std::string& name, const std::string& text) {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  const std::string& error() const { return error_; }

 private:
  std::string directory_;
  std::string error_;
};

struct Capture {
  std::string root;
  Output out;
  std::vector<CaptureSource>* summary;
  // The board file's tables, in the order they are written.
  std::string processors, mtrrs, memory, smbios, secureBoot, variables, pciFunctions;

  std::string Path(const std::string& relative) const { return (fs::path(root) / relative).string(); }
  void Note(const std::string& name, State state, const std::string& detail) {
    summary->push_back({name, state, detail});
  }
  // A source that is not a capture: named with its state, left to the base board.
  void NoteFile(const std::string& name, const SourceFile& f) {
    Note(name, f.state, f.why + ": left to the base board");
  }
};

// --- SMBIOS ---------------------------------------------------------------------------------

void CaptureSmbios(Capture& c) {
  const SourceFile table = ReadSource(c.Path("sys/firmware/dmi/tables/DMI"));
  const SourceFile entry = ReadSource(c.Path("sys/firmware/dmi/tables/smbios_entry_point"));
  if (table.state != State::kCaptured) return c.NoteFile("smbios", table);
  std::vector<SmbiosStructureSpan> spans;
  std::string problem;
  if (!SplitSmbiosTable(table.bytes, &spans, &problem))
    return c.Note("smbios", State::kMalformed, problem + ": left to the base board");
  if (spans.empty()) return c.Note("smbios", State::kMalformed, "the table holds no structure: left to the base board");
  c.out.Write("smbios/DMI", table.bytes);
  std::string version;
  if (entry.state != State::kCaptured) {
    c.NoteFile("smbios entry point", entry);
  } else {
    const auto& e = entry.bytes;
    std::optional<std::pair<unsigned, unsigned>> v;
    if (e.size() >= kSmbiosEntryPoint3Size && std::memcmp(e.data(), "_SM3_", 5) == 0)
      v = {{e[7], e[8]}};
    else if (e.size() >= kSmbiosEntryPoint2Size && std::memcmp(e.data(), "_SM_", 4) == 0)
      v = {{e[6], e[7]}};
    if (!v) {
      c.Note("smbios entry point", State::kMalformed,
             "neither a 64-bit (_SM3_) nor a 32-bit (_SM_) entry point: the "
             "version is left to the base board");
    } else {
      c.out.Write("smbios/smbios_entry_point", e);
      version = std::to_string(v->first) + "." + std::to_string(v->second);
      c.smbios +=
          "major_version = " + std::to_string(v->first) + "\nminor_version = " + std::to_string(v->second) + "\n";
      c.Note("smbios entry point", State::kCaptured, "version " + version);
    }
  }
  std::map<unsigned, unsigned> perType;
  std::string records;
  for (size_t i = 0; i < spans.size(); ++i) {
    const SmbiosStructureSpan& s = spans[i];
    char name[64];
    std::snprintf(name, sizeof name, "smbios/record-%03zu-type-%u.bin", i, s.type);
    const auto from = table.bytes.begin() + static_cast<std::ptrdiff_t>(s.offset);
    c.out.Write(name, std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(s.size)));
    records += "\n[[smbios.earlier_records]]  # type " + std::to_string(s.type) + ", handle " + Hex(s.handle, 4) +
               "\nfile = " + Quoted(name) + "\n";
    ++perType[s.type];
  }
  c.smbios += records;
  c.Note("smbios", State::kCaptured,
         std::to_string(spans.size()) + " structures of " + std::to_string(perType.size()) +
             " types as the earlier firmware's records (smbios/record-*.bin), the table in smbios/DMI");
}

// --- ACPI -----------------------------------------------------------------------------------

void CaptureAcpi(Capture& c) {
  const std::string dir = c.Path("sys/firmware/acpi/tables");
  std::error_code ec;
  if (!fs::exists(dir, ec)) return c.Note("acpi", State::kMissing, "no " + dir + ": nothing to compare");
  if (!fs::is_directory(dir, ec))
    return c.Note("acpi", State::kUnreadable, dir + " is no directory: nothing to compare");
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename());
  if (ec) return c.Note("acpi", State::kUnreadable, dir + ": " + ec.message() + ": nothing to compare");
  std::sort(names.begin(), names.end());
  size_t copied = 0;
  std::string list;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    // The tables the operating system loaded later and the data of the error tables.
    if ((name == "dynamic" || name == "data") && fs::is_directory(path, ec)) continue;
    const SourceFile f = ReadSource(path);
    if (f.state != State::kCaptured) {
      c.Note("acpi " + name, f.state, f.why);
      continue;
    }
    if (const std::string problem = AcpiTableProblem(name, f.bytes); !problem.empty()) {
      c.Note("acpi " + name, State::kMalformed, problem);
      continue;
    }
    c.out.Write("acpi/" + name, f.bytes);
    list += (list.empty() ? "" : " ") + name;
    ++copied;
  }
  if (copied == 0) return c.Note("acpi", State::kMalformed, "no table in " + dir + " holds: nothing to compare");
  c.Note("acpi", State::kCaptured, std::to_string(copied) + " tables copied for comparison (acpi/): " + list);
}

// --- Memory map -----------------------------------------------------------------------------

std::optional<uint64_t> ReadNumber(const std::string& path, std::string* why) {
  const SourceFile f = ReadSource(path);
  if (f.state != State::kCaptured) {
    *why = f.why;
    return std::nullopt;
  }
  const std::string text(f.bytes.begin(), f.bytes.end());
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (end == text.c_str() || errno != 0 || (*end != 0 && *end != '\n')) {
    *why = path + " holds no number";
    return std::nullopt;
  }
  return v;
}

void CaptureMemoryMap(Capture& c) {
  const std::string dir = c.Path("sys/firmware/memmap");
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return c.Note("memory map", State::kMissing, "no " + dir + ": left to the base board");
  std::vector<std::string> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path().string());
  std::sort(entries.begin(), entries.end());
  std::optional<uint64_t> top;
  std::string text;
  for (const std::string& e : entries) {
    std::string why;
    const SourceFile type = ReadSource(e + "/type");
    const auto start = ReadNumber(e + "/start", &why);
    const auto last = start ? ReadNumber(e + "/end", &why) : std::nullopt;
    if (type.state != State::kCaptured || !start || !last) {
      c.Note("memory map " + fs::path(e).filename().string(),
             type.state != State::kCaptured ? type.state : State::kMalformed,
             type.state != State::kCaptured ? type.why : why);
      continue;
    }
    std::string kind(type.bytes.begin(), type.bytes.end());
    while (!kind.empty() && kind.back() == '\n') kind.pop_back();
    text += Hex(*start, 16) + "-" + Hex(*last, 16) + " " + kind + "\n";
    if (kind == "System RAM" && *last >= kFourGiB && *last >= *start) top = std::max(top.value_or(0), *last + 1);
  }
  if (text.empty())
    return c.Note("memory map", State::kMalformed, "no entry of " + dir + " holds: left to the base board");
  c.out.Write("memmap.txt", text);
  if (!top)
    return c.Note("memory map", State::kCaptured, "no usable memory above 4 GiB: top_of_upper left to the base board");
  uint64_t value = *top / kMiB * kMiB;
  std::string bound;
  if (value >= kTopOfUpperLimit)
    value = kTopOfUpperLimit - kMiB, bound = " (bounded: the board's top is below 512 GiB)";
  c.memory += "top_of_upper = " + Hex(value) + "  # the end of the highest usable RAM, rounded down to 1 MiB\n";
  c.Note("memory map", State::kCaptured, "top of upper usable DRAM " + Hex(value) + bound + " (memmap.txt)");
}

// --- EFI variables --------------------------------------------------------------------------

// Why `data` is no sequence of signature lists; empty when it is one.
std::string SignatureListProblem(const std::vector<uint8_t>& data) {
  constexpr size_t kHeader = 28, kOwner = 16;
  if (data.empty()) return "it is empty";
  for (size_t at = 0; at < data.size();) {
    if (data.size() - at < kHeader) return "the list at byte " + std::to_string(at) + " is shorter than its header";
    const uint64_t size = Le(data, at + 16, 4), header = Le(data, at + 20, 4), each = Le(data, at + 24, 4);
    if (size < kHeader + header || size > data.size() - at || each < kOwner || (size - kHeader - header) % each != 0)
      return "the list at byte " + std::to_string(at) + " does not hold";
    at += size;
  }
  return "";
}

void CaptureVariables(Capture& c) {
  const std::string dir = c.Path("sys/firmware/efi/efivars");
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return c.Note("efi variables", State::kMissing,
                  "no " + dir + " (no EFI firmware, or efivarfs not mounted): left to the base board");
  std::map<std::string, std::string> byName;  // name -> file name
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename();
    if (file.size() <= kGuidTextSize + 1 || file[file.size() - kGuidTextSize - 1] != '-') continue;
    const std::string name = file.substr(0, file.size() - kGuidTextSize - 1);
    if (!ParseGuidText(file.substr(file.size() - kGuidTextSize))) continue;
    byName.emplace(name, file);  // one of a name: the global variable's GUID sorts the same on every machine
  }
  // The variable's attributes and data; nullopt (and its note) when it does not hold.
  auto read = [&](const std::string& name,
                  bool quietWhenMissing) -> std::optional<std::pair<uint32_t, std::vector<uint8_t>>> {
    auto found = byName.find(name);
    if (found == byName.end()) {
      if (!quietWhenMissing)
        c.Note("efi variable " + name, State::kMissing, "not on the machine: left to the base board");
      return std::nullopt;
    }
    const SourceFile f = ReadSource(dir + "/" + found->second);
    if (f.state != State::kCaptured) {
      c.NoteFile("efi variable " + name, f);
      return std::nullopt;
    }
    if (f.bytes.size() < kEfiVariableAttributesSize) {
      c.Note("efi variable " + name, State::kMalformed,
             std::to_string(f.bytes.size()) + " bytes, shorter than the 4-byte attributes: left to the base board");
      return std::nullopt;
    }
    return std::make_pair(static_cast<uint32_t>(Le(f.bytes, 0, 4)),
                          std::vector<uint8_t>(f.bytes.begin() + kEfiVariableAttributesSize, f.bytes.end()));
  };
  static const char* const kModes[][2] = {{"SecureBoot", "secure_boot"},
                                          {"SetupMode", "setup_mode"},
                                          {"AuditMode", "audit_mode"},
                                          {"DeployedMode", "deployed_mode"}};
  for (const auto& [name, key] : kModes) {
    auto v = read(name, std::strcmp(name, "SecureBoot") != 0);
    if (!v) continue;
    if (v->second.size() != 1 || v->second[0] > 1) {
      c.Note(std::string("efi variable ") + name, State::kMalformed, "not one byte of 0 or 1: left to the base board");
      continue;
    }
    c.secureBoot += std::string(key) + " = " + std::to_string(v->second[0]) + "\n";
    c.Note(std::string("efi variable ") + name, State::kCaptured, std::to_string(v->second[0]));
  }
  static const char* const kDatabases[][2] = {{"PK", "pk"}, {"KEK", "kek"}, {"db", "db"}, {"dbx", "dbx"}};
  for (const auto& [name, key] : kDatabases) {
    auto v = read(name, false);
    if (!v) continue;
    if (const std::string problem = SignatureListProblem(v->second); !problem.empty()) {
      c.Note(std::string("efi variable ") + name, State::kMalformed,
             "no signature list (" + problem + "): left to the base board");
      continue;
    }
    const std::string file = std::string("efivars/") + name + ".esl";
    c.out.Write(file, v->second);
    c.secureBoot += std::string(key) + " = " + Quoted(file) + "\n";
    c.Note(std::string("efi variable ") + name, State::kCaptured,
           std::to_string(v->second.size()) + " bytes (" + file + ")");
  }
  // Boot options, their order, and the setup the firmware keeps.
  std::vector<std::string> others;
  for (const auto& [name, file] : byName) {
    const bool bootOption = name.size() == 8 && name.compare(0, 4, "Boot") == 0 &&
                            std::all_of(name.begin() + 4, name.end(),
                                        [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
    if (bootOption || name == "BootOrder") others.push_back(name);
  }
  if (byName.count("Setup"))
    others.push_back("Setup");
  else
    c.Note("efi variable Setup", State::kMissing, "not on the machine: left to the base board");
  constexpr uint32_t kKeptAttributes = 0x7;  // NV, BS, RT: the board puts the bytes as they are
  for (const std::string& name : others) {
    auto v = read(name, false);
    if (!v) continue;
    const std::string file = "efivars/" + byName[name];
    c.out.Write(file, v->second);
    const std::string guid = byName[name].substr(byName[name].size() - kGuidTextSize);
    c.variables += "\n[[variables]]\nname = " + Quoted(name) + "\nguid = " + Quoted(guid) +
                   "\nattributes = " + Hex(v->first & kKeptAttributes) + "\nfile = " + Quoted(file) + "\n";
    c.Note("efi variable " + name, State::kCaptured, std::to_string(v->second.size()) + " bytes (" + file + ")");
  }
}

// --- TPM event log --------------------------------------------------------------------------

void CaptureEventLog(Capture& c) {
  const SourceFile f = ReadSource(c.Path("sys/kernel/security/tpm0/binary_bios_measurements"));
  if (f.state != State::kCaptured) return c.Note("tpm event log", f.state, f.why + ": nothing to compare");
  ReplayedEventLog log;
  std::string problem;
  if (!ReplayEventLog(f.bytes, &log, &problem))
    return c.Note("tpm event log", State::kMalformed, problem + ": nothing to compare");
  c.out.Write("tpm/binary_bios_measurements", f.bytes);
  std::string banks;
  for (const std::string& b : log.banks) banks += (banks.empty() ? "" : ", ") + b;
  c.Note("tpm event log", State::kCaptured,
         std::to_string(log.events) + " events of " + banks + " copied for comparison (tpm/binary_bios_measurements)");
}

// --- Processors and MTRRs -------------------------------------------------------------------

// What /proc/cpuinfo and the MSRs say, for the MTRRs to be checked against.
struct ProcessorFacts {
  unsigned addressBits = 0;
  size_t variableCount = 0;
};

ProcessorFacts CaptureProcessors(Capture& c, const MtrrBoardConfig& base) {
  ProcessorFacts facts{base.physicalAddressBits, base.variableMtrrCount};
  const SourceFile f = ReadSource(c.Path("proc/cpuinfo"));
  if (f.state != State::kCaptured) {
    c.NoteFile("processors", f);
    return facts;
  }
  std::istringstream in(std::string(f.bytes.begin(), f.bytes.end()));
  size_t count = 0;
  unsigned bits = 0, cores = 0, siblings = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    const char* value = line.c_str() + colon + 1;
    if (key == "processor")
      ++count;
    else if (key == "address sizes")
      std::sscanf(value, " %u bits physical", &bits);
    else if (key == "cpu cores" && cores == 0)
      std::sscanf(value, " %u", &cores);
    else if (key == "siblings" && siblings == 0)
      std::sscanf(value, " %u", &siblings);
  }
  if (count == 0) {
    c.Note("processors", State::kMalformed, "/proc/cpuinfo names no processor: left to the base board");
    return facts;
  }
  std::string detail = std::to_string(count) + " processors";
  std::string bounded;
  const size_t kept = std::min(count, kMaxProcessors);
  if (kept != count) bounded += "; the board has at most 256 processors";
  c.processors += "count = " + std::to_string(kept) + "\n";
  if (bits >= kMinAddressBits && bits <= kMaxAddressBits) {
    c.processors += "address_bits = " + std::to_string(bits) + "\n";
    facts.addressBits = bits;
    detail += ", " + std::to_string(bits) + " address bits";
  } else {
    bounded += bits == 0 ? "; no address sizes: the base board's width"
                         : "; an address width of " + std::to_string(bits) + " bits is outside 36-52: the base board's";
  }
  if (cores >= 1 && cores <= kMaxCoresPerPackage) {
    c.processors += "cores_per_package = " + std::to_string(cores) + "\n";
    detail += ", " + std::to_string(cores) + " cores per package";
    if (siblings >= cores && siblings % cores == 0 && siblings / cores <= kMaxThreadsPerCore) {
      c.processors += "threads_per_core = " + std::to_string(siblings / cores) + "\n";
      detail += ", " + std::to_string(siblings / cores) + " threads per core";
    }
  }
  c.Note("processors", State::kCaptured, detail + bounded);
  return facts;
}

// An MSR of processor 0 through /dev/cpu/0/msr (the msr driver reads the MSR at the offset).
std::optional<uint64_t> ReadMsr(int fd, uint32_t msr) {
  uint64_t value = 0;
  if (pread(fd, &value, sizeof value, msr) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
  return value;
}

void CaptureMtrrs(Capture& c, ProcessorFacts facts) {
  // The MSRs first: they give the count, the default type and the fixed ranges.
  const std::string msrPath = c.Path("dev/cpu/0/msr");
  std::string fromMsrs;
  std::error_code ec;
  std::optional<uint64_t> cap, defType;
  std::array<uint64_t, 11> fixed{};
  bool fixedRead = false, countFromMsr = false;
  if (!fs::exists(msrPath, ec)) {
    c.Note("msrs", State::kMissing,
           "no " + msrPath + " (the msr module not loaded): default type and fixed MTRRs left to the base board");
  } else if (fs::is_directory(msrPath, ec)) {
    c.Note("msrs", State::kUnreadable, msrPath + " is a directory: left to the base board");
  } else if (const int fd = open(msrPath.c_str(), O_RDONLY); fd < 0) {
    c.Note("msrs", State::kUnreadable,
           msrPath + ": " + std::strerror(errno) + " (root reads MSRs): left to the base board");
  } else {
    cap = ReadMsr(fd, kMsrMtrrCap);
    defType = ReadMsr(fd, kMsrMtrrDefType);
    if (cap && (*cap & kMtrrCapFixed)) {
      fixedRead = true;
      for (size_t i = 0; i < fixed.size(); ++i) {
        auto v = ReadMsr(fd, kFixedMtrrLayout[i].msr);
        if (!v)
          fixedRead = false;
        else
          fixed[i] = *v;
      }
    }
    close(fd);
    if (!cap || !defType) {
      c.Note("msrs", State::kMalformed,
             msrPath + " does not answer IA32_MTRRCAP and IA32_MTRR_DEF_TYPE: left to the base board");
      cap.reset(), defType.reset(), fixedRead = false;
    }
  }
  auto reserved = [](uint64_t type) { return !(type == 0 || type == 1 || type == 4 || type == 5 || type == 6); };
  if (cap && defType) {
    const size_t count = *cap & 0xFF;
    if (count >= 1 && count <= kMaxVariableMtrrs) {
      facts.variableCount = count;
      countFromMsr = true;
      c.processors += "variable_mtrr_count = " + std::to_string(count) + "\n";
    }
    std::string detail = "VCNT " + std::to_string(count);
    if (reserved(*defType & 0xFF)) {
      detail += ", a reserved default type " + Hex(*defType & 0xFF) + " left out";
    } else {
      c.mtrrs += "default_type = " + Hex(*defType) + "\n";
      detail += ", default type " + Hex(*defType);
    }
    bool fixedHold = fixedRead;
    for (uint64_t v : fixed)
      for (unsigned unit = 0; unit < 8; ++unit) fixedHold = fixedHold && !reserved((v >> (8 * unit)) & 0xFF);
    if (fixedHold) {
      c.mtrrs += "fixed = [";
      for (size_t i = 0; i < fixed.size(); ++i) c.mtrrs += (i ? ", " : "") + Hex(fixed[i], 16);
      c.mtrrs += "]\n";
      detail += ", the fixed MTRRs";
    } else {
      detail += ", no fixed MTRRs taken";
    }
    c.Note("msrs", State::kCaptured, detail);
  }
  const SourceFile f = ReadSource(c.Path("proc/mtrr"));
  if (f.state != State::kCaptured) return c.NoteFile("mtrrs", f);
  std::vector<ProcMtrrRange> ranges;
  std::string problem;
  if (!ParseProcMtrr(std::string(f.bytes.begin(), f.bytes.end()), &ranges, &problem))
    return c.Note("mtrrs", State::kMalformed, problem + ": left to the base board");
  // An empty list: MTRRs off, or a hypervisor that shows none; the board keeps its own.
  if (ranges.empty()) {
    c.out.Write("mtrr.txt", f.bytes);
    return c.Note("mtrrs", State::kLeftOut, "/proc/mtrr lists no range (kept in mtrr.txt): left to the base board");
  }
  const uint64_t limit = 1ull << facts.addressBits;
  for (const ProcMtrrRange& r : ranges) {
    const bool holds = r.length >= 4096 && (r.length & (r.length - 1)) == 0 && r.base % r.length == 0 &&
                       r.base < limit && r.length <= limit - r.base;
    if (!holds)
      return c.Note("mtrrs", State::kMalformed,
                    "reg" + std::to_string(r.reg) + " (" + Hex(r.base) + ", " + Hex(r.length) +
                        " bytes) is no MTRR range within " + std::to_string(facts.addressBits) +
                        " address bits: left to the base board");
  }
  if (ranges.size() > facts.variableCount) {
    if (countFromMsr)
      return c.Note("mtrrs", State::kMalformed,
                    std::to_string(ranges.size()) + " ranges, more than IA32_MTRRCAP's " +
                        std::to_string(facts.variableCount) + ": left to the base board");
    if (ranges.size() > kMaxVariableMtrrs)
      return c.Note("mtrrs", State::kMalformed,
                    std::to_string(ranges.size()) + " ranges, more than 32: left to the base board");
    facts.variableCount = ranges.size();
    c.processors += "variable_mtrr_count = " + std::to_string(ranges.size()) + "\n";
  }
  c.out.Write("mtrr.txt", f.bytes);
  c.mtrrs += "variable = [\n";
  for (const ProcMtrrRange& r : ranges)
    c.mtrrs += "  {base = " + Hex(r.base) + ", length = " + Hex(r.length) + ", type = \"" + MtrrTypeShortName(r.type) +
               "\"},  # reg" + std::to_string(r.reg) + "\n";
  c.mtrrs += "]\n";
  c.Note("mtrrs", State::kCaptured, std::to_string(ranges.size()) + " variable ranges (mtrr.txt)");
}

// --- PCI ------------------------------------------------------------------------------------

void CapturePci(Capture& c) {
  const std::string dir = c.Path("sys/bus/pci/devices");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return c.Note("pci", State::kMissing, "no " + dir + ": left to the base board");
  // The functions the base board models: they keep their device models (the drivers program
  // them), and the machine's configuration space at those addresses is kept for comparison only.
  std::set<PciAddress> modelled;
  {
    Platform base(DefaultBoard());
    for (const PciAddress& a : base.GetMachine().Pci().Functions()) modelled.insert(a);
  }
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename());
  std::sort(names.begin(), names.end());
  size_t taken = 0, kept = 0;
  for (const std::string& name : names) {
    unsigned segment = 0, bus = 0, device = 0, function = 0;
    char tail = 0;
    if (std::sscanf(name.c_str(), "%x:%x:%x.%x%c", &segment, &bus, &device, &function, &tail) != 4 || bus > 0xFF ||
        device > 31 || function > 7) {
      c.Note("pci " + name, State::kMalformed, "no PCI address (SSSS:BB:DD.F)");
      continue;
    }
    const SourceFile f = ReadSource(dir + "/" + name + "/config");
    if (f.state != State::kCaptured) {
      c.Note("pci " + name, f.state, f.why);
      continue;
    }
    const size_t size = f.bytes.size();
    if (size != kPciHeaderSize && size != kPciLegacyConfigSize && size != kPciExtendedConfigSize) {
      c.Note("pci " + name, State::kMalformed,
             "a configuration space of " + std::to_string(size) + " bytes (64, 256 or 4096 are read)");
      continue;
    }
    const uint16_t vendor = static_cast<uint16_t>(Le(f.bytes, kPciVendorIdOffset, 2));
    if (vendor == 0xFFFF) {
      c.Note("pci " + name, State::kMalformed, "vendor ID 0xFFFF: no function answers");
      continue;
    }
    char file[64];
    std::snprintf(file, sizeof file, "pci/%04x-%02x-%02x.%x.config", segment, bus, device, function);
    c.out.Write(file, f.bytes);
    if (segment >= kEcamSegmentCount) {
      c.Note("pci " + name, State::kLeftOut,
             "segment " + std::to_string(segment) + ": the board has segments 0 and 1 (" + file + ")");
      continue;
    }
    const PciAddress address{static_cast<uint16_t>(segment), static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                             static_cast<uint8_t>(function)};
    if (modelled.count(address)) {
      ++kept;
      c.Note("pci " + name, State::kLeftOut,
             "the base board's own device is at this address and keeps its model; the machine's " + Hex(vendor, 4) +
                 ":" + Hex(Le(f.bytes, kPciDeviceIdOffset, 2), 4) + " kept in " + file);
      continue;
    }
    // The whole space as captured, less the zero bytes at its end.
    size_t used = size;
    while (used > kPciHeaderSize && f.bytes[used - 1] == 0) --used;
    c.pciFunctions += "\n[[pci_functions]]  # " + name + "\nsegment = " + std::to_string(segment) +
                      "\nbus = " + std::to_string(bus) + "\ndevice = " + std::to_string(device) +
                      "\nfunction = " + std::to_string(function) + "\nvendor_id = " + Hex(vendor, 4) +
                      "\ndevice_id = " + Hex(Le(f.bytes, kPciDeviceIdOffset, 2), 4) +
                      "\nclass_code = " + Hex(Le(f.bytes, kPciClassCodeOffset, 3), 6) +
                      "\nheader_type = " + Hex(f.bytes[kPciHeaderTypeOffset], 2) + "\nblocks = [{offset = 0, hex = \"" +
                      HexBytes(f.bytes.data(), used) + "\"}]\n";
    ++taken;
  }
  c.Note("pci", taken + kept ? State::kCaptured : State::kMalformed,
         std::to_string(taken) + " functions on the bus, " + std::to_string(kept) +
             " at the base board's own devices left to their models (pci/*.config)");
}

}  // namespace

bool CaptureBoard(const std::string& root, const std::string& directory, std::vector<CaptureSource>* summary,
                  std::string* error) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (!fs::is_directory(directory, ec)) {
    *error = "\"" + directory + "\" cannot be made a directory";
    return false;
  }
  summary->clear();
  Capture c{root, Output(directory), summary, {}, {}, {}, {}, {}, {}, {}};
  Board base = DefaultBoard();
  const MtrrBoardConfig* mtrr = MtrrConfig(base);
  CaptureSmbios(c);
  CaptureAcpi(c);
  CaptureMemoryMap(c);
  CaptureVariables(c);
  CaptureEventLog(c);
  const ProcessorFacts facts = mtrr ? CaptureProcessors(c, *mtrr) : ProcessorFacts{};
  CaptureMtrrs(c, facts);
  CapturePci(c);
  std::string text = "# A board taken from a running machine by `bootsim capture` (root " + root +
                     "): its firmware's\n# SMBIOS records, Secure Boot databases and variables, processors, MTRRs,"
                     " memory and PCI\n# functions on the default board. What the machine did not give is the "
                     "default board's:\n#\n";
  std::istringstream lines(CaptureSummaryText(*summary));
  for (std::string line; std::getline(lines, line);) text += "#   " + line + "\n";
  text += "\ndescription = " + Quoted("captured from the machine at " + root) + "\nbase = \"default\"\n";
  text +=
      "\n# The machine's own firmware tables and log, compared in the report with what the drivers made.\n"
      "[capture]\ndir = \".\"\n";
  auto table = [&](const char* name, const std::string& body) {
    if (!body.empty()) text += std::string("\n[") + name + "]\n" + body;
  };
  table("processors", c.processors);
  table("mtrrs", c.mtrrs);
  table("memory", c.memory);
  if (!c.smbios.empty()) {
    // The keys of [smbios] first, then its records.
    const size_t records = c.smbios.find("\n[[");
    text += "\n[smbios]\n" + (records == std::string::npos ? c.smbios : c.smbios.substr(0, records + 1)) +
            (records == std::string::npos ? "" : c.smbios.substr(records + 1));
  }
  table("secure_boot", c.secureBoot);
  text += c.variables + c.pciFunctions;
  c.out.Write("board.toml", text);
  if (!c.out.error().empty()) {
    *error = c.out.error();
    return false;
  }
  return true;
}

}  // namespace emu
