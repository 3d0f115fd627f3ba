// Board description files (see board_file.h): read with toml++, checked whole into a copy of the
// base board, which replaces the caller's board only when every key was accepted.
#include "platform/boards/board_file.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "platform/boards/default_board_chipset.h"
#include "platform/boards/default_board_mtrr.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/variable_store.h"
#include "platform/services/board_setup_variables.h"
#include "platform/services/pcd_database.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/runtime_services.h"

#ifndef DXE_BOARD_DIR
#define DXE_BOARD_DIR "boards"
#endif

namespace emu {

std::string BoardFileError::Text() const {
  std::string text = file;
  if (line > 0) text += ":" + std::to_string(line);
  text += ": ";
  if (!key.empty()) text += key + ": ";
  return text + message;
}

namespace {

constexpr int kMaxBaseDepth = 8;

// Thrown inside the reader; LoadBoardFile turns it into its false.
struct Refusal {
  BoardFileError error;
};

int LineOf(const toml::node* node) { return node ? static_cast<int>(node->source().begin.line) : 0; }

std::optional<EFI_GUID> ParseGuid(std::string text) {
  if (text == "EFI_GLOBAL_VARIABLE" || text == "global") return EFI_GLOBAL_VARIABLE;
  if (text == "EFI_IMAGE_SECURITY_DATABASE_GUID" || text == "image-security-database")
    return EFI_IMAGE_SECURITY_DATABASE_GUID;
  if (text == "setup") return kBoardSetupGuid;
  if (text == "sa-setup") return kBoardSaSetupGuid;
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return std::nullopt;
    if (dash) continue;
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    digits += text[i];
  }
  auto hex = [&](size_t at, size_t n) { return std::stoull(digits.substr(at, n), nullptr, 16); };
  EFI_GUID g{};
  g.Data1 = static_cast<UINT32>(hex(0, 8));
  g.Data2 = static_cast<UINT16>(hex(8, 4));
  g.Data3 = static_cast<UINT16>(hex(12, 4));
  for (size_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<UINT8>(hex(16 + 2 * i, 2));
  return g;
}

std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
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
const StatusName kStatuses[] = {
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES}, {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},   {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},               {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION}, {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
};

struct AttributeName {
  const char* name;
  UINT32 bit;
};
const AttributeName kAttributes[] = {
    {"NV", EFI_VARIABLE_NON_VOLATILE},
    {"BS", EFI_VARIABLE_BOOTSERVICE_ACCESS},
    {"RT", EFI_VARIABLE_RUNTIME_ACCESS},
    {"HR", EFI_VARIABLE_HARDWARE_ERROR_RECORD},
    {"AW", EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
    {"AT", EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
    {"AP", EFI_VARIABLE_APPEND_WRITE},
};

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A board file being read: where it is, for errors and for the files it names.
struct Source {
  std::string file;
  std::string directory;
  int depth = 0;

  [[noreturn]] void Fail(const toml::node* node, const std::string& key, const std::string& message) const {
    throw Refusal{BoardFileError{file, LineOf(node), key, message}};
  }
  std::string PathOf(const std::string& name) const {
    return name.empty() || name[0] == '/' ? name : directory + "/" + name;
  }
  std::vector<uint8_t> ReadFile(const toml::node* node, const std::string& key, const std::string& name) const {
    const std::string path = PathOf(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(node, key, "cannot read file \"" + path + "\"");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// One table of the file with the keys it may hold: an unknown key is refused when it is opened.
class Table {
 public:
  Table(const Source& source, const toml::table& table, std::string prefix, std::initializer_list<const char*> keys)
      : source_(source), table_(table), prefix_(std::move(prefix)) {
    for (auto&& [key, node] : table_) {
      const std::string name(key.str());
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return name == k; }))
        source_.Fail(&node, Key(name), "unknown key");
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
      Fail(key, "must be from " + std::to_string(min) + " to " + std::to_string(max) + " (is " + std::to_string(v) + ")");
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
  std::optional<EFI_STATUS> Status(const char* key) const {
    auto text = String(key);
    if (!text) return std::nullopt;
    for (const StatusName& s : kStatuses)
      if (*text == s.name) return s.status;
    std::string names;
    for (const StatusName& s : kStatuses) names += std::string(names.empty() ? "" : ", ") + s.name;
    Fail(key, "unknown status \"" + *text + "\" (one of " + names + ")");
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
    const toml::node* n = Node(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_table()) Fail(key, "must be a table");
    return Table(source_, *n->as_table(), Key(key), keys);
  }
  // [[key]]: every element a table with the given keys.
  std::vector<Table> Tables(const char* key, std::initializer_list<const char*> keys) const {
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

Phase ParsePhase(const Table& t, const char* key, Phase fallback) {
  auto text = t.String(key);
  if (!text) return fallback;
  for (Phase p : kAllPhases)
    if (*text == PhaseName(p)) return p;
  std::string names;
  for (Phase p : kAllPhases) names += std::string(names.empty() ? "\"" : ", \"") + PhaseName(p) + "\"";
  t.Fail(key, "unknown phase \"" + *text + "\" (one of " + names + ")");
}

uint8_t MtrrTypeOf(const Table& t, const char* key) {
  const toml::node* n = t.Node(key);
  if (n == nullptr) t.Fail(key, "missing");
  if (n->is_integer()) return static_cast<uint8_t>(*t.Int(key, 0, 6));
  static const struct {
    const char* name;
    uint8_t type;
  } kTypes[] = {{"UC", 0}, {"WC", 1}, {"WT", 4}, {"WP", 5}, {"WB", 6}};
  const std::string text = t.String(key).value();
  for (const auto& k : kTypes)
    if (text == k.name) return k.type;
  t.Fail(key, "unknown memory type \"" + text + "\" (UC, WC, WT, WP or WB)");
}

bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

void ReadCore(const Table& root, Board& b) {
  auto t = root.Sub("core", {"system_table_revision", "hob_list", "dxe_services_table", "pcd_protocols",
                             "pm_timer_settled_hob", "trace_enable", "drivers"});
  if (!t) return;
  if (auto v = t->Int("system_table_revision", 0, 0xFFFFFFFF)) b.systemTableRevision = static_cast<uint32_t>(*v);
  if (auto v = t->Bool("hob_list")) b.hobList = *v;
  if (auto v = t->Bool("dxe_services_table")) b.dxeServicesTable = *v;
  if (auto v = t->Bool("pcd_protocols")) b.pcdProtocols = *v;
  if (auto v = t->Bool("pm_timer_settled_hob")) b.pmTimerSettledHob = *v;
  if (auto v = t->Int("trace_enable", 0, 0xFF)) b.traceEnable = static_cast<uint8_t>(*v);
  if (const toml::array* a = t->Array("drivers")) {
    static const char* const kDrivers[] = {"BoardPlatformDxe", "ImageSecurityDxe", "KavrelBootDxe"};
    std::vector<std::string> drivers;
    for (const toml::node& n : *a) {
      const std::string* s = n.is_string() ? &n.as_string()->get() : nullptr;
      if (s == nullptr || std::none_of(std::begin(kDrivers), std::end(kDrivers), [&](const char* d) { return *s == d; }))
        t->source().Fail(&n, t->Key("drivers"), "every element must be BoardPlatformDxe, ImageSecurityDxe or KavrelBootDxe");
      drivers.push_back(*s);
    }
    b.drivers = drivers;
  }
}

void ReadCmos(const Table& root, Board& b) {
  for (const Table& t : root.Tables("cmos", {"index", "value"})) {
    if (!t.Has("index") || !t.Has("value")) t.Fail(t.Has("index") ? "value" : "index", "missing");
    b.cmos[static_cast<uint8_t>(*t.Int("index", 0, 0xFF))] = static_cast<uint8_t>(*t.Int("value", 0, 0xFF));
  }
}

MtrrRegisters ReadMtrrTable(const Table& t, MtrrRegisters r, const MtrrBoardConfig& config) {
  if (auto v = t.Int("default_type", 0, 0xFFFFFFFF)) r.defaultType = static_cast<uint64_t>(*v);
  if (const toml::array* a = t.Array("fixed")) {
    if (a->size() != r.fixed.size()) t.Fail("fixed", "needs " + std::to_string(r.fixed.size()) + " values");
    std::vector<int64_t> v = t.Ints("fixed", INT64_MIN, INT64_MAX);
    for (size_t i = 0; i < r.fixed.size(); ++i) r.fixed[i] = static_cast<uint64_t>(v[i]);
  }
  if (t.Has("variable")) {
    r.variable.clear();
    for (const Table& v : t.Tables("variable", {"base", "length", "type", "base_msr", "mask_msr"})) {
      if (v.Has("base_msr") || v.Has("mask_msr")) {
        r.variable.push_back({static_cast<uint64_t>(v.Int("base_msr", INT64_MIN, INT64_MAX).value_or(0)),
                              static_cast<uint64_t>(v.Int("mask_msr", INT64_MIN, INT64_MAX).value_or(0))});
        continue;
      }
      const uint64_t limit = 1ull << config.physicalAddressBits;
      auto base = v.Address("base", limit - 1);
      auto length = v.Address("length", limit);
      if (!base || !length) v.Fail(base ? "length" : "base", "missing");
      if (!PowerOfTwo(*length) || *length < 4096) v.Fail("length", "must be a power of two of at least 4096");
      if (*base % *length != 0) v.Fail("base", "must be a multiple of the length");
      if (*base + *length > limit) v.Fail("length", "the range ends above the physical address width");
      r.variable.push_back(VariableMtrrPair(*base, *length, MtrrTypeOf(v, "type"), config.physicalAddressBits));
    }
    if (r.variable.size() > config.variableMtrrCount)
      t.Fail("variable", "more pairs than the processors' " + std::to_string(config.variableMtrrCount) +
                             " variable MTRRs");
    r.variable.resize(config.variableMtrrCount, {0, 0});
  }
  return r;
}

void ReadProcessorsAndMemory(const Table& root, Board& b) {
  auto processors = root.Sub("processors", {"count", "disabled", "variable_mtrr_count", "address_bits",
                                              "mp_services", "threads_per_core", "cores_per_package"});
  auto memory = root.Sub("memory", {"top_of_upper", "top_of_upper_locked"});
  auto graphics = root.Sub("graphics", {"present", "aperture_base", "aperture_size"});
  auto window = root.Sub("large_window_hob", {"present", "data"});
  auto mtrrs = root.Sub("mtrrs", {"default_type", "fixed", "variable", "processor"});
  if (!processors && !memory && !graphics && !window && !mtrrs) return;
  MtrrBoardConfig* config = MtrrConfig(b);
  if (config == nullptr) root.Fail("base", "the base board has no processors to change");
  bool layoutChanged = false;
  if (processors) {
    const Table& t = *processors;
    if (auto v = t.Int("count", 1, 256)) config->processorCount = static_cast<size_t>(*v);
    if (auto v = t.Int("variable_mtrr_count", 1, 32)) config->variableMtrrCount = static_cast<uint8_t>(*v), layoutChanged = true;
    if (auto v = t.Int("address_bits", 36, 52)) config->physicalAddressBits = static_cast<unsigned>(*v), layoutChanged = true;
    if (auto v = t.Bool("mp_services")) config->mpServices = *v;
    if (auto v = t.Int("threads_per_core", 1, 8)) config->topology.threadsPerCore = static_cast<unsigned>(*v);
    if (auto v = t.Int("cores_per_package", 1, 128)) config->topology.coresPerPackage = static_cast<unsigned>(*v);
    if (t.Has("disabled")) {
      config->disabledProcessors.clear();
      for (int64_t ap : t.Ints("disabled", 1, static_cast<int64_t>(config->processorCount) - 1))
        config->disabledProcessors.push_back(static_cast<size_t>(ap));
    }
  }
  if (memory) {
    if (auto v = memory->Address("top_of_upper", (1ull << 39) - 1)) {
      if (*v % (1ull << 20) != 0) memory->Fail("top_of_upper", "must be a multiple of 1 MiB");
      config->topOfUpperMemory = *v;
    }
    if (auto v = memory->Bool("top_of_upper_locked")) config->topOfUpperMemoryLocked = *v;
  }
  if (graphics) {
    if (auto v = graphics->Bool("present")) config->graphicsDevice = *v, layoutChanged = true;
    if (auto v = graphics->Address("aperture_size")) {
      if (!PowerOfTwo(*v) || *v < (128ull << 20)) graphics->Fail("aperture_size", "must be a power of two of at least 128 MiB");
      config->apertureSize = *v, layoutChanged = true;
    }
    if (auto v = graphics->Address("aperture_base", (1ull << config->physicalAddressBits) - 1)) {
      config->apertureBase = *v, layoutChanged = true;
    }
    if (config->apertureBase % config->apertureSize != 0)
      graphics->Fail(graphics->Has("aperture_base") ? "aperture_base" : "aperture_size",
                     "the aperture base must be a multiple of its size");
  }
  if (window) {
    const bool present = window->Bool("present").value_or(true);
    if (!present && window->Has("data")) window->Fail("data", "the HOB is not present");
    if (!present)
      config->largeWindowHob.reset();
    else
      config->largeWindowHob = static_cast<uint8_t>(window->Int("data", 0, 0xFF).value_or(config->largeWindowHob.value_or(0)));
  }
  // The earlier phases' MTRRs follow the processors and the aperture unless the file gives them.
  if (layoutChanged) config->mtrrs = DefaultEarlyMtrrs(*config);
  if (mtrrs) {
    config->mtrrs = ReadMtrrTable(*mtrrs, config->mtrrs, *config);
    config->mtrrs.physicalAddressBits = config->physicalAddressBits;
    for (const Table& p : mtrrs->Tables("processor", {"index", "default_type", "fixed", "variable"})) {
      auto index = p.Int("index", 0, static_cast<int64_t>(config->processorCount) - 1);
      if (!index) p.Fail("index", "missing");
      config->processorMtrrs[static_cast<size_t>(*index)] = ReadMtrrTable(p, config->mtrrs, *config);
    }
  } else if (layoutChanged) {
    config->mtrrs.physicalAddressBits = config->physicalAddressBits;
  }
}

LinkControllerSlot ReadSlot(const Table& t) {
  LinkControllerSlot s;
  if (auto v = t.String("root_port")) {
    if (*v == "processor") s.rootPortKind = 2;
    else if (*v == "platform-controller") s.rootPortKind = 1;
    else t.Fail("root_port", "must be \"processor\" or \"platform-controller\"");
  }
  const int64_t maxPort = s.rootPortKind == 2 ? 3 : 24;
  if (auto v = t.Int("root_port_number", 1, maxPort)) s.rootPortNumber = static_cast<uint8_t>(*v);
  if (auto v = t.Int("hob_enable", 0, 0xFF)) s.hobEnable = static_cast<uint8_t>(*v);
  if (auto v = t.Bool("fitted")) s.fitted = *v;
  if (auto v = t.Int("device_id", 0, 0xFFFF)) s.deviceId = static_cast<uint16_t>(*v);
  if (auto v = t.Int("security_level", 0, 0xFF)) s.securityLevel = static_cast<uint8_t>(*v);
  if (auto v = t.Bool("never_answers")) s.neverAnswers = *v;
  if (auto v = t.Bool("mailbox_all_ones")) s.mailboxAllOnes = *v;
  if (auto v = t.Int("start_delay_us", 0, 10'000'000)) s.startDelayMicroseconds = static_cast<uint64_t>(*v);
  if (auto v = t.Int("secondary_bus", 0, 0xFF)) s.secondaryBus = static_cast<uint8_t>(*v);
  if (auto v = t.Int("subordinate_bus", 0, 0xFF)) s.subordinateBus = static_cast<uint8_t>(*v);
  if (auto v = t.Bool("link_disabled")) s.linkDisabled = *v;
  if (auto v = t.Bool("never_trains")) s.neverTrains = *v;
  return s;
}

void ReadChipset(const Table& root, Board& b) {
  auto chipset = root.Sub("chipset", {"memory_population_invalid", "pci_enumeration_complete", "cpu_arch_protocol",
                                      "smi_enable", "dma_protection", "processor_signature", "host_bridge_device_id",
                                      "platform_controller_device_id", "discrete_controller_hob"});
  auto console = root.Sub("console", {"keys", "input", "output"});
  const bool slots = root.Has("link_controllers");
  if (!chipset && !console && !slots) return;
  ChipsetBoardConfig* c = ChipsetConfig(b);
  if (c == nullptr) root.Fail("base", "the base board has no chipset to change");
  if (chipset) {
    const Table& t = *chipset;
    if (auto v = t.Bool("memory_population_invalid")) c->invalidMemoryPopulation = *v;
    if (auto v = t.Bool("pci_enumeration_complete")) c->pciEnumerationComplete = *v;
    if (auto v = t.Bool("cpu_arch_protocol")) c->cpuArchProtocol = *v;
    if (auto v = t.Int("smi_enable", 0, 0xFFFFFFFF)) c->smiEnable = static_cast<uint32_t>(*v);
    if (auto v = t.Int("dma_protection", 0, 0xFF)) c->dmaProtection = static_cast<uint8_t>(*v);
    if (auto v = t.Int("processor_signature", 0, 0xFFFFFFFF)) c->processorSignature = static_cast<uint32_t>(*v);
    if (auto v = t.Int("host_bridge_device_id", 0, 0xFFFF)) c->hostBridgeDeviceId = static_cast<uint16_t>(*v);
    if (auto v = t.Int("platform_controller_device_id", 0, 0xFFFF))
      c->platformControllerDeviceId = static_cast<uint16_t>(*v);
    if (auto v = t.Hex("discrete_controller_hob")) c->discreteControllerHob = *v;
  }
  if (console) {
    if (auto v = console->String("keys")) {
      std::vector<ScriptedKey> keys;
      if (!ParseKeyScript(*v, &keys)) console->Fail("keys", "unknown key name in \"" + *v + "\"");
      c->keys = keys;
    }
    if (auto v = console->Bool("input")) c->consoleInput = *v;
    if (auto v = console->Bool("output")) c->consoleOutput = *v;
  }
  if (slots) {
    std::vector<LinkControllerSlot> list;
    for (const Table& t : root.Tables("link_controllers",
                                      {"root_port", "root_port_number", "hob_enable", "fitted", "device_id",
                                       "security_level", "never_answers", "mailbox_all_ones", "start_delay_us",
                                       "secondary_bus", "subordinate_bus", "link_disabled", "never_trains"}))
      list.push_back(ReadSlot(t));
    if (list.size() > 2) root.Fail("link_controllers", "the discrete-controller HOB has two entries");
    c->linkControllers = list;
  }
}

void ReadPcds(const Table& root, Board& b) {
  for (const Table& t : root.Tables("pcds", {"token", "boolean", "uint32", "token_space"})) {
    auto token = t.Int("token", 0, 0xFFFFFFFF);
    if (!token) t.Fail("token", "missing");
    const int which = t.OneOf({"boolean", "uint32"});
    const UINTN tk = static_cast<UINTN>(*token);
    if (which == 0) {
      if (t.Has("token_space")) t.Fail("token_space", "only 32-bit PCDs have a token space here");
      const bool v = *t.Bool("boolean");
      b.setup.push_back([tk, v](Platform& p) { p.Pcd().SetBool(tk, v); });
    } else {
      const uint32_t v = static_cast<uint32_t>(*t.Int("uint32", 0, 0xFFFFFFFF));
      if (auto space = t.Guid("token_space"))
        b.setup.push_back([tk, v, g = *space](Platform& p) { p.Pcd().Set32Ex(g, tk, v); });
      else
        b.setup.push_back([tk, v](Platform& p) { p.Pcd().Set32(tk, v); });
    }
  }
}

UINT32 ReadAttributes(const Table& t, const char* key, UINT32 fallback) {
  const toml::node* n = t.Node(key);
  if (n == nullptr) return fallback;
  if (n->is_integer()) return static_cast<UINT32>(*t.Int(key, 0, 0xFFFFFFFF));
  UINT32 attributes = 0;
  const toml::array* a = t.Array(key);
  for (const toml::node& e : *a) {
    const std::string* s = e.is_string() ? &e.as_string()->get() : nullptr;
    const AttributeName* found = nullptr;
    for (const AttributeName& k : kAttributes)
      if (s != nullptr && *s == k.name) found = &k;
    if (found == nullptr) t.source().Fail(&e, t.Key(key), "every element must be one of NV, BS, RT, HR, AW, AT, AP");
    attributes |= found->bit;
  }
  return attributes;
}

void ReadVariables(const Table& root, Board& b) {
  for (const Table& t : root.Tables("variables", {"name", "guid", "attributes", "hex", "text", "text16", "file", "delete"})) {
    auto name = t.String("name");
    if (!name || name->empty()) t.Fail("name", "missing");
    const EFI_GUID guid = t.Guid("guid").value_or(EFI_GLOBAL_VARIABLE);
    const std::u16string name16 = Utf16(*name);
    if (t.Bool("delete").value_or(false)) {
      if (t.OneOf({"hex", "text", "text16", "file", "attributes"}, true) >= 0)
        t.Fail("delete", "a deleted variable has no data or attributes");
      b.setup.push_back(FirstBootStep([name16, guid](Platform& p) { p.GetCore().Variables().Remove(name16, guid); }));
      continue;
    }
    constexpr UINT32 kNvBsRt =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    const UINT32 attributes = ReadAttributes(t, "attributes", kNvBsRt);
    if ((attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS)) == 0) t.Fail("attributes", "a variable needs BS");
    std::vector<uint8_t> data;
    switch (t.OneOf({"hex", "text", "text16", "file"})) {
      case 0: data = *t.Hex("hex"); break;
      case 1: {  // the bytes of the text with a terminating NUL, as "PlatformLang" holds "en-US"
        const std::string s = *t.String("text");
        data.assign(s.begin(), s.end());
        data.push_back(0);
        break;
      }
      case 2: {  // UCS-2 with a terminating NUL; ASCII text only
        const std::string s = *t.String("text16");
        for (unsigned char c : s) {
          if (c >= 0x80) t.Fail("text16", "ASCII characters only");
          data.push_back(c);
          data.push_back(0);
        }
        data.push_back(0);
        data.push_back(0);
        break;
      }
      case 3: data = t.source().ReadFile(t.Node("file"), t.Key("file"), *t.String("file")); break;
    }
    if (data.empty()) t.Fail("hex", "a variable needs at least one byte of data");
    b.setup.push_back(FirstBootStep(
        [name16, guid, attributes, data](Platform& p) { p.GetCore().Variables().Put(name16, guid, attributes, data); }));
  }
}

void ReadSetupBytes(const Table& root, Board& b) {
  for (const Table& t : root.Tables("setup_bytes", {"variable", "offset", "value"})) {
    const std::string variable = t.String("variable").value_or("Setup");
    size_t size = 0;
    EFI_GUID guid{};
    if (variable == "Setup") size = kBoardSetupSize, guid = kBoardSetupGuid;
    else if (variable == "SaSetup") size = kBoardSaSetupSize, guid = kBoardSaSetupGuid;
    else t.Fail("variable", "must be \"Setup\" or \"SaSetup\"");
    auto offset = t.Int("offset", 0, static_cast<int64_t>(size) - 1);
    auto value = t.Int("value", 0, 0xFF);
    if (!offset || !value) t.Fail(offset ? "value" : "offset", "missing");
    const std::u16string name16 = Utf16(variable);
    const size_t at = static_cast<size_t>(*offset);
    const uint8_t byte = static_cast<uint8_t>(*value);
    b.setup.push_back(FirstBootStep([name16, guid, at, byte](Platform& p) {
      VariableStore& vars = p.GetCore().Variables();
      const auto* v = vars.Find(name16, guid);
      if (v == nullptr || v->data.size() <= at) return;
      std::vector<uint8_t> data = v->data;
      data[at] = byte;
      vars.Put(name16, guid, v->attributes, data);
    }));
  }
}

void ReadHobs(const Table& root, Board& b) {
  for (const Table& t : root.Tables("hobs", {"guid", "hex", "file"})) {
    auto guid = t.Guid("guid");
    if (!guid) t.Fail("guid", "missing");
    std::vector<uint8_t> data =
        t.OneOf({"hex", "file"}) == 0 ? *t.Hex("hex") : t.source().ReadFile(t.Node("file"), t.Key("file"), *t.String("file"));
    if (data.size() > 0xFFF0) t.Fail("hex", "a HOB holds at most 65520 bytes");
    b.hobs.push_back([g = *guid, data](HobListBuilder& hobs) { hobs.AddGuid(g, data.data(), data.size()); });
  }
}

void ReadProtocolsRemoved(const Table& root, Board& b) {
  for (const Table& t : root.Tables("remove_protocols", {"guid", "phase"})) {
    auto guid = t.Guid("guid");
    if (!guid) t.Fail("guid", "missing");
    const Phase phase = ParsePhase(t, "phase", Phase::DriverEntry);
    b.steps[phase].push_back([g = *guid](Platform& p) {
      EFI_BOOT_SERVICES* bs = p.GetCore().BootServices();
      UINTN count = 0;
      EFI_HANDLE* handles = nullptr;
      EFI_GUID protocol = g;
      if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &protocol, nullptr, &count, &handles))) return;
      for (UINTN i = 0; i < count; ++i) {
        void* interface = nullptr;
        if (!EFI_ERROR(bs->HandleProtocol(handles[i], &protocol, &interface)))
          bs->UninstallProtocolInterface(handles[i], &protocol, interface);
      }
      bs->FreePool(handles);
    });
  }
}

void ReadFaults(const Table& root, Board& b) {
  for (const Table& t : root.Tables("faults", {"kind", "k", "status"})) {
    auto kind = t.String("kind");
    if (!kind) t.Fail("kind", "missing");
    auto k = t.Int("k", 1, INT32_MAX);
    if (!k && *kind != "pcd-set") t.Fail("k", "missing");
    const UINT64 n = k ? static_cast<UINT64>(*k) : 0;
    if (*kind == "allocation" || *kind == "allocations-from") {
      if (t.Has("status")) t.Fail("status", "a failed allocation returns EFI_OUT_OF_RESOURCES");
      const bool onward = *kind == "allocations-from";
      b.steps[Phase::DriverEntry].push_back([n, onward](Platform& p) {
        if (onward) p.GetCore().FailAllocationsFrom(n);
        else p.GetCore().FailAllocation(n);
      });
    } else if (*kind == "variable-write") {
      const EFI_STATUS status = t.Status("status").value_or(EFI_DEVICE_ERROR);
      b.steps[Phase::DriverEntry].push_back([n, status](Platform& p) { p.GetCore().Variables().FailSet(n, status); });
    } else if (*kind == "pcd-set") {
      if (k) t.Fail("k", "the PCD fault fails the next set");
      const EFI_STATUS status = t.Status("status").value_or(EFI_DEVICE_ERROR);
      b.steps[Phase::DriverEntry].push_back([status](Platform& p) { p.Pcd().FailNextSet(status); });
    } else {
      t.Fail("kind", "must be \"allocation\", \"allocations-from\", \"variable-write\" or \"pcd-set\"");
    }
  }
}

void ReadSecureBoot(const Table& root, Board& b) {
  auto t = root.Sub("secure_boot", {"pk", "kek", "db", "dbx", "dbt"});
  if (!t) return;
  constexpr UINT32 kAuthenticated = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  static const struct {
    const char* key;
    const char16_t* name;
    bool global;
  } kDatabases[] = {{"pk", u"PK", true}, {"kek", u"KEK", true}, {"db", u"db", false}, {"dbx", u"dbx", false},
                    {"dbt", u"dbt", false}};
  for (const auto& d : kDatabases) {
    auto file = t->String(d.key);
    if (!file) continue;
    std::vector<uint8_t> data = t->source().ReadFile(t->Node(d.key), t->Key(d.key), *file);
    if (data.size() < 28) t->Fail(d.key, "not a signature list (shorter than its 28-byte header)");
    const std::u16string name = d.name;
    const EFI_GUID guid = d.global ? EFI_GLOBAL_VARIABLE : EFI_IMAGE_SECURITY_DATABASE_GUID;
    b.setup.push_back(FirstBootStep([name, guid, data](Platform& p) {
      p.GetCore().Variables().Put(name, guid, kAuthenticated, data);
    }));
  }
}

Board ReadBoardFile(const std::string& path, int depth);

Board BaseBoard(const Table& root, const Source& source) {
  const std::string base = root.String("base").value_or("default");
  if (base == "default") return DefaultBoard();
  if (base == "audit") return AuditBoard();
  if (base.find('/') != std::string::npos || base.empty())
    root.Fail("base", "must be \"default\", \"audit\" or the name of a board file beside this one");
  if (source.depth >= kMaxBaseDepth) root.Fail("base", "bases nested deeper than " + std::to_string(kMaxBaseDepth));
  const std::string file = source.directory + "/" + base + ".toml";
  std::ifstream probe(file);
  if (!probe) root.Fail("base", "no board \"" + base + "\" (no file " + file + ")");
  return ReadBoardFile(file, source.depth + 1);
}

Board ReadBoardFile(const std::string& path, int depth) {
  Source source;
  source.file = path;
  const size_t slash = path.rfind('/');
  source.directory = slash == std::string::npos ? "." : path.substr(0, slash);
  source.depth = depth;
  toml::table document;
  try {
    document = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    const bool unreadable = e.source().begin.line == 0;
    throw Refusal{BoardFileError{path, static_cast<int>(e.source().begin.line), "",
                                 unreadable ? "cannot read the file" : std::string(e.description())}};
  }
  const Table root(source, document, "",
                   {"description", "base", "core", "cmos", "processors", "memory", "graphics", "large_window_hob",
                    "mtrrs", "chipset", "console", "link_controllers", "pcds", "variables", "setup_bytes", "hobs",
                    "remove_protocols", "faults", "secure_boot"});
  auto description = root.String("description");
  if (!description) root.Fail("description", "missing: every board file says in one line what the board is");
  if (description->find('\n') != std::string::npos) root.Fail("description", "must be one line");
  Board b = BaseBoard(root, source);
  const std::string fileName = path.substr(slash == std::string::npos ? 0 : slash + 1);
  b.name = fileName.size() > 5 && fileName.ends_with(".toml") ? fileName.substr(0, fileName.size() - 5) : fileName;
  b.description = *description;
  ReadCore(root, b);
  ReadCmos(root, b);
  ReadProcessorsAndMemory(root, b);
  ReadChipset(root, b);
  ReadPcds(root, b);
  ReadVariables(root, b);
  ReadSetupBytes(root, b);
  ReadHobs(root, b);
  ReadProtocolsRemoved(root, b);
  ReadFaults(root, b);
  ReadSecureBoot(root, b);
  return b;
}

}  // namespace

bool LoadBoardFile(const std::string& path, Board* board, BoardFileError* error) {
  try {
    Board b = ReadBoardFile(path, 0);
    *board = std::move(b);
    return true;
  } catch (const Refusal& r) {
    if (error != nullptr) *error = r.error;
    return false;
  }
}

std::string BoardFileDirectory() {
  const char* env = std::getenv("DXE_BOARD_DIR");
  return env != nullptr && *env != 0 ? env : DXE_BOARD_DIR;
}

std::vector<BoardFileEntry> ListBoardFiles(const std::string& directory) {
  std::vector<BoardFileEntry> out;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return out;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= 5 || !name.ends_with(".toml")) continue;
    BoardFileEntry entry{name.substr(0, name.size() - 5), directory + "/" + name, ""};
    try {
      const toml::table t = toml::parse_file(entry.path);
      entry.description = t["description"].value_or(std::string("(no description)"));
    } catch (const toml::parse_error& err) {
      entry.description = "(not readable: " + std::string(err.description()) + ")";
    }
    out.push_back(entry);
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const BoardFileEntry& a, const BoardFileEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace emu
