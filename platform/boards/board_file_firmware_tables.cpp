// The board file's firmware-table sections: [smbios] (the SMBIOS component, the records and HOBs of
// the earlier phases, the LAN controller and the components whose versions the records carry),
// [tpm] (the protocols, their failures, measurements of earlier firmware) and [phat] (the sources
// of the platform health table). Each writes into the configuration the base board carries; a list
// the file gives replaces the base board's list.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/boards/board_file_firmware_tables.h"
#include "platform/boards/processor_topology.h"
#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/areas/phat/default_board_phat.h"
#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boot/platform.h"
#include "platform/areas/tpm/tpm_section.h"
#include "platform/text/published_guids.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "support/uefi/phat.h"
#include "support/uefi/tcg_events.h"

namespace emu::board_file {
namespace {

// The keys of each table this file reads and prints.
constexpr const char* kSmbiosKeys[] = {
    "protocol",   "major_version", "minor_version", "earlier_records",    "record_hobs",     "caches",
    "processors", "extra_hobs",    "lan",           "network_boot_agent", "graphics_driver", "components_phase"};
constexpr const char* kStructureKeys[] = {"hex", "file", "formatted", "strings"};
constexpr const char* kCacheKeys[] = {
    "socket",         "level",          "designation",   "configuration",   "maximum_size",
    "installed_size", "supported_sram", "current_sram",  "speed",           "error_correction",
    "system_type",    "associativity",  "maximum_size2", "installed_size2", "strings"};
constexpr const char* kProcessorHobKeys[] = {
    "socket",  "type",    "family",  "manufacturer_string", "version_string", "id",
    "voltage", "status",  "upgrade", "external_clock",      "max_speed",      "current_speed",
    "cores",   "enabled", "threads", "characteristics",     "strings"};
constexpr const char* kExtraHobKeys[] = {"guid", "hex", "file", "exact"};
constexpr const char* kLanKeys[] = {
    "controller",     "phy_revision",     "phy_fault",       "platform_controller_device_id",
    "disabled_strap", "flash_controller", "flash_lan_region"};
constexpr const char* kAgentKeys[] = {"present", "binding_version", "file_guid", "file_path", "driver_binding"};
constexpr const char* kGraphicsDriverKeys[] = {"present", "version", "status"};
constexpr const char* kTpmKeys[] = {
    "tcg2_protocol", "tcg_protocol", "tcg2_failure",  "tcg_failure",  "measurements",          "family",       "banks",
    "fault",         "from_command", "response_code", "crtm_version", "firmware_measurements", "request_banks"};
constexpr const char* kMeasurementKeys[] = {"phase", "pcr", "type", "text", "text16", "hex", "file", "hashed", "agent"};
constexpr const char* kPhatKeys[] = {
    "acpi",         "fpdt",         "fpdt_length",      "version_hobs",        "adapters",        "fmps",
    "capsules",     "capsule_last", "capsule_last_hex", "mother_board_health", "refresh_signals", "slow_boots",
    "loader_starts"};
constexpr const char* kAcpiKeys[] = {"protocol",
                                     "rsdp",
                                     "acpi20_table",
                                     "acpi10_table",
                                     "rsdp_revision",
                                     "zero_xsdt_address",
                                     "root_trailing_bytes",
                                     "oem_id",
                                     "oem_table_id"};
constexpr const char* kVersionHobKeys[] = {"hex", "file", "elements"};
constexpr const char* kAdapterKeys[] = {
    "name",          "pci", "device_path", "device_path_hex", "blocks", "extra_types", "supported_types_status",
    "null_type_list"};
constexpr const char* kBlockKeys[] = {"type",       "hex",       "file", "elements", "count",
                                      "am_healthy", "signature", "data", "status",   "null_block"};
constexpr const char* kFmpKeys[] = {"name",         "image_type",  "version",      "package_version_name",
                                    "probe_status", "fill_status", "reported_size"};
constexpr const char* kCapsuleKeys[] = {"index", "image_type", "processed", "status", "hex", "file"};

// An unsigned field of `bits` bits.
template <typename T>
std::optional<T> Field(const Table& t, const char* key) {
  // The range check takes its upper bound from T itself: for uint8_t, ~0 is promoted to int -1 and
  // the cast brings it back to 255, for uint16_t to 65535. The bound has to fit a signed 64-bit
  // integer, which is why types wider than 4 bytes are refused here and go through Field64. An
  // absent key gives nullopt, so callers can tell it from a given 0.
  static_assert(sizeof(T) <= 4);
  auto v = t.Int(key, 0, static_cast<int64_t>(static_cast<T>(~T{0})));
  return v ? std::optional<T>(static_cast<T>(*v)) : std::nullopt;
}
template <typename T>
void Set(const Table& t, const char* key, T& field) {
  // An absent key leaves the field as it was, so the caller's earlier value (the base board's or a
  // default board's) stays in force.
  if (auto v = Field<T>(t, key)) field = *v;
}
// The non-template overload wins for bool fields; without it they would go through the template
// and be read as integers.
void Set(const Table& t, const char* key, bool& field) {
  if (auto v = t.Bool(key)) field = *v;
}

// A 64-bit field: an integer, or a string "0x" and up to 16 hexadecimal digits for values with the
// top bit set (TOML integers are signed).
std::optional<uint64_t> Field64(const Table& t, const char* key) {
  const toml::node* n = t.Node(key);
  if (n == nullptr) return std::nullopt;
  if (n->is_integer()) return *t.Address(key);
  if (!n->is_string()) t.Fail(key, "must be an integer or a \"0x...\" string");
  const std::string s = n->as_string()->get();
  const bool hex =
      s.size() > 2 && s.size() <= 18 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
      std::all_of(s.begin() + 2, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!hex) t.Fail(key, "not a 64-bit value (\"0x\" and 1 to 16 hexadecimal digits): \"" + s + "\"");
  return std::stoull(s.substr(2), nullptr, 16);
}

// Printable ASCII text of at most `max` characters.
std::optional<std::string> Ascii(const Table& t, const char* key, size_t max, bool allowEmpty = true) {
  auto s = t.String(key);
  if (!s) return s;
  if (s->size() > max) t.Fail(key, "at most " + std::to_string(max) + " characters");
  if (!allowEmpty && s->empty()) t.Fail(key, "must not be empty");
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative. The upper
  // bound also refuses 0x7F, the DEL control character.
  for (unsigned char c : *s)
    if (c < 0x20 || c >= 0x7F) t.Fail(key, "printable ASCII characters only");
  return s;
}

// A list of strings, each printable ASCII (an SMBIOS string set ends at the first NUL, so a string
// may not be empty where `allowEmpty` is false).
std::vector<std::string> Strings(const Table& t, const char* key, size_t maxCount, bool allowEmpty) {
  std::vector<std::string> out;
  const toml::array* a = t.Array(key);
  // An absent key and an empty list both come back as an empty vector, so a caller that must tell
  // them apart asks Has first, as ReadCache and ReadProcessor do.
  if (a == nullptr) return out;
  if (a->size() > maxCount) t.Fail(key, "at most " + std::to_string(maxCount) + " strings");
  for (const toml::node& n : *a) {
    // Element errors are raised through the source with the element's own node, so that the report
    // concerns that string and not the list as a whole.
    if (!n.is_string()) t.source().Fail(&n, t.Key(key), "every element must be a string");
    const std::string& s = n.as_string()->get();
    if (!allowEmpty && s.empty()) t.source().Fail(&n, t.Key(key), "an SMBIOS string may not be empty");
    if (s.size() > 255) t.source().Fail(&n, t.Key(key), "a string holds at most 255 characters");
    for (unsigned char c : s)
      if (c < 0x20 || c >= 0x7F) t.source().Fail(&n, t.Key(key), "printable ASCII characters only");
    out.push_back(s);
  }
  return out;
}

// Bytes given as `hex` or `file` (exactly one unless `optional`; nullopt then when neither).
std::optional<std::vector<uint8_t>> Data(const Table& t, bool optional = false) {
  // The case numbers are positions in the key list given to OneOf, so the two must be kept in the
  // same order.
  switch (t.OneOf({"hex", "file"}, optional)) {
    case 0: return *t.Hex("hex");
    case 1: return t.source().ReadFile(t.Node("file"), t.Key("file"), *t.String("file"));
  }
  return std::nullopt;
}

// Picks the key an error about the bytes is reported under. It assumes that one of the two was
// given, which Data has checked by the time the size tests use it.
const char* DataKey(const Table& t) { return t.Has("file") ? "file" : "hex"; }

// A table of a list the file gives replaces the base board's list; `[]` empties it.
template <typename T, typename F>
void ReadList(const Table& t, const char* key, KeyList keys, std::vector<T>& list, F read) {
  if (!t.Has(key)) return;
  std::vector<T> out;
  for (const Table& e : t.Tables(key, keys)) out.push_back(read(e));
  list = std::move(out);
}

// ---- SMBIOS ----

// A complete SMBIOS structure: raw (`hex` / `file`, as they are, damaged ones included) or built
// from its formatted area and strings, the length byte and the string set filled in.
std::vector<uint8_t> ReadStructure(const Table& t) {
  // The formatted form excludes the raw one, and strings are refused without it: raw bytes already
  // carry their own string set, so there would be nowhere to put them.
  if (t.Has("formatted")) {
    if (t.Has("hex") || t.Has("file")) t.Fail("formatted", "give only one of hex, file, formatted");
    std::vector<uint8_t> formatted = *t.Hex("formatted");
    // The length byte of a structure counts the formatted area, hence 255 at most; type, length
    // and the two-byte handle are the 4 bytes it needs at least.
    if (formatted.size() < 4 || formatted.size() > 255)
      t.Fail("formatted", "a formatted area is 4 to 255 bytes (type, length, handle, fields)");
    // Structure fields refer to strings by a one-byte number starting at 1, so 255 strings are as
    // many as can be referred to.
    return SmbiosStructure(formatted, Strings(t, "strings", 255, false));
  }
  if (t.Has("strings")) t.Fail("strings", "strings go with a formatted area");
  std::vector<uint8_t> data = *Data(t);
  if (data.empty()) t.Fail(DataKey(t), "a structure has at least one byte");
  // A HOB's length is a 16-bit field that also counts its header. The limit of 0xFFF0 leaves 15
  // bytes below the 16-bit maximum of 65535.
  if (data.size() > 0xFFF0) t.Fail(DataKey(t), "a HOB holds at most 65520 bytes");
  return data;
}

CacheHob ReadCache(const Table& t) {
  const uint16_t socket = Field<uint16_t>(t, "socket").value_or(0);
  const int level = static_cast<int>(t.Int("level", 1, 8).value_or(1));
  // Fields not given are those of the default board's cache of that level on that socket.
  CacheHob c;
  if (level <= 3)
    c = DefaultCacheHobs(socket)[static_cast<size_t>(level - 1)];
  else
    c.configuration = static_cast<uint16_t>(0x0180 | (level - 1)), c.strings = {"L" + std::to_string(level) + " Cache"};
  c.socket = socket;
  if (auto v = Field<uint16_t>(t, "configuration")) {
    if (t.Has("level") && (*v & 7) != level - 1)
      t.Fail("configuration", "bits 0-2 give level " + std::to_string((*v & 7) + 1) + ", not the level " +
                                  std::to_string(level) + " given");
    c.configuration = *v;
  }
  Set(t, "designation", c.designation);
  Set(t, "maximum_size", c.maximumSize);
  Set(t, "installed_size", c.installedSize);
  Set(t, "supported_sram", c.supportedSram);
  Set(t, "current_sram", c.currentSram);
  Set(t, "speed", c.speed);
  Set(t, "error_correction", c.errorCorrection);
  Set(t, "system_type", c.systemType);
  Set(t, "associativity", c.associativity);
  Set(t, "maximum_size2", c.maximumSize2);
  Set(t, "installed_size2", c.installedSize2);
  if (t.Has("strings")) c.strings = Strings(t, "strings", 255, false);
  return c;
}

ProcessorHob ReadProcessor(const Table& t, const MtrrBoardConfig* processors) {
  const uint16_t socket = Field<uint16_t>(t, "socket").value_or(0);
  // Fields not given are those of the default board's processor, the counts those of the board's
  // processors.
  ProcessorHob p = DefaultProcessorHob(socket);
  const PackageCounts counts = processors != nullptr ? CountsOfPackage(*processors, socket) : PackageCounts{};
  if (processors != nullptr) p.cores = counts.cores, p.enabled = counts.enabled, p.threads = counts.threads;
  Set(t, "type", p.type);
  Set(t, "family", p.family);
  // Flag bytes of the HOB, not string numbers: 1 says its first string is the manufacturer
  // (manufacturer_string) or the version (version_string), and the other string is the other
  // one; any other value says not. Other values are taken as they are, for HOBs that are damaged.
  Set(t, "manufacturer_string", p.manufacturerFirst);
  Set(t, "version_string", p.versionFirst);
  for (const char* key : {"manufacturer_string", "version_string"})
    if (auto v = Field<uint8_t>(t, key); v && *v > 1)
      t.source().Warn(t.Node(key), t.Key(key),
                      std::to_string(*v) + " is read as 0: a flag, 1 when the HOB's first string is the " +
                          (std::strcmp(key, "version_string") == 0 ? "version" : "manufacturer"));
  if (auto v = Field64(t, "id")) p.id = *v;
  Set(t, "voltage", p.voltage);
  Set(t, "status", p.status);
  Set(t, "upgrade", p.upgrade);
  Set(t, "external_clock", p.externalClock);
  Set(t, "max_speed", p.maxSpeed);
  Set(t, "current_speed", p.currentSpeed);
  Set(t, "cores", p.cores);
  Set(t, "enabled", p.enabled);
  Set(t, "threads", p.threads);
  Set(t, "characteristics", p.characteristics);
  // A record that disagrees with the processors is put as it is (a wrong record is what some
  // boards are for), and said.
  if (processors != nullptr && socket >= PackageCount(*processors))
    t.source().Warn(t.Node("socket"), t.Key("socket"),
                    "socket " + std::to_string(socket) + ": the processors fill " +
                        std::to_string(PackageCount(*processors)) + " package(s) ([processors] packages)");
  else if (processors != nullptr)
    for (const auto& [key, given, held] : {std::tuple<const char*, uint16_t, uint16_t>{"cores", p.cores, counts.cores},
                                           {"enabled", p.enabled, counts.enabled},
                                           {"threads", p.threads, counts.threads}})
      if (t.Has(key) && given != held)
        t.source().Warn(t.Node(key), t.Key(key),
                        "the record says " + std::to_string(given) + "; package " + std::to_string(socket) +
                            " of [processors] has " + std::to_string(held));
  if (t.Has("strings")) {
    const std::vector<std::string> s = Strings(t, "strings", 2, true);
    p.first = s.size() > 0 ? s[0] : "";
    p.second = s.size() > 1 ? s[1] : "";
  }
  return p;
}

// The names accepted for phy_fault. ReadLan searches this table and also builds its error text
// from it, so a new fault needs just a new row here.
const struct {
  const char* name;
  LanPhyFault fault;
} kPhyFaults[] = {{"none", LanPhyFault::kNone},
                  {"no-answer", LanPhyFault::kNoAnswer},
                  {"asleep-until-forced", LanPhyFault::kAsleepUntilForced},
                  {"revision-zero-until-reset", LanPhyFault::kRevisionZeroUntilReset},
                  {"reset-never-completes", LanPhyFault::kResetNeverCompletes},
                  {"no-ownership", LanPhyFault::kNoOwnership}};

void ReadLan(const Table& smbios, const Table& root, SmbiosBoardConfig& c) {
  auto t = smbios.Sub("lan", kLanKeys);
  if (!t) return;
  Set(*t, "controller", c.lanController);
  Set(*t, "phy_revision", c.phyRevision);
  if (auto v = t->String("phy_fault")) {
    std::string names;
    bool found = false;
    for (const auto& f : kPhyFaults) {
      names += std::string(names.empty() ? "\"" : ", \"") + f.name + "\"";
      if (*v == f.name) c.phyFault = f.fault, found = true;
    }
    if (!found) t->Fail("phy_fault", "unknown PHY fault \"" + *v + "\" (one of " + names + ")");
  }
  if (t->Has("platform_controller_device_id")) {
    // One device ID register, one key for it.
    if (const toml::table* chipset = root.table()["chipset"].as_table();
        chipset != nullptr && chipset->contains("platform_controller_device_id"))
      t->Fail("platform_controller_device_id", "give it once, here or as chipset.platform_controller_device_id");
    Set(*t, "platform_controller_device_id", c.platformControllerDeviceId);
  }
  Set(*t, "disabled_strap", c.lanDisabledStrap);
  Set(*t, "flash_controller", c.flashController);
  Set(*t, "flash_lan_region", c.flashLanRegion);
}

void ReadSmbiosComponents(const Table& smbios, SmbiosBoardConfig& c) {
  if (auto t = smbios.Sub("network_boot_agent", kAgentKeys)) {
    Set(*t, "present", c.networkBootAgent);
    Set(*t, "binding_version", c.agent.bindingVersion);
    if (auto v = t->Guid("file_guid")) c.agent.fileGuid = *v;
    Set(*t, "file_path", c.agent.filePath);
    Set(*t, "driver_binding", c.agent.driverBinding);
  }
  if (auto t = smbios.Sub("graphics_driver", kGraphicsDriverKeys)) {
    Set(*t, "present", c.graphicsDriver);
    if (auto v = Ascii(*t, "version", 255)) c.graphics.version = Utf16(*v);
    if (auto v = t->Status("status", true)) c.graphics.status = *v;
  }
  c.componentsPhase = ParsePhase(smbios, "components_phase", c.componentsPhase);
}

void ReadSmbios(const Table& root, Board& b) {
  auto t = root.Sub("smbios", kSmbiosKeys);
  if (!t) return;
  SmbiosBoardConfig* c = SmbiosConfig(b);
  if (c == nullptr) root.Fail("base", "the base board has no SMBIOS side to change");
  Set(*t, "protocol", c->smbiosProtocol);
  Set(*t, "major_version", c->majorVersion);
  Set(*t, "minor_version", c->minorVersion);
  ReadList(*t, "earlier_records", kStructureKeys, c->earlierRecords, ReadStructure);
  ReadList(*t, "record_hobs", kStructureKeys, c->recordHobs, ReadStructure);
  ReadList(*t, "caches", kCacheKeys, c->caches, ReadCache);
  ReadList(*t, "processors", kProcessorHobKeys, c->processors,
           [processors = MtrrConfig(b)](const Table& e) { return ReadProcessor(e, processors); });
  ReadList(*t, "extra_hobs", kExtraHobKeys, c->extraHobs, [](const Table& e) {
    auto guid = e.Guid("guid");
    if (!guid) e.Fail("guid", "missing");
    RawGuidHob h{*guid, *Data(e), e.Bool("exact").value_or(true)};
    if (h.data.size() > 0xFFF0) e.Fail(DataKey(e), "a HOB holds at most 65520 bytes");
    return h;
  });
  ReadLan(*t, root, *c);
  ReadSmbiosComponents(*t, *c);
}

// ---- TPM ----

uint32_t EventType(const Table& t) {
  const toml::node* n = t.Node("type");
  // A measurement without a type counts as an action event.
  if (n == nullptr) return EV_EFI_ACTION;
  if (n->is_integer()) {
    const uint32_t v = *Field<uint32_t>(t, "type");
    // The log's own marker: a measurement of that type would not be replayed.
    if (v == EV_NO_ACTION) t.Fail("type", "EV_NO_ACTION events are not measurements");
    return v;
  }
  const std::string text = t.String("type").value();
  std::string names;
  for (size_t i = 0; i < kTcgEventTypeCount; ++i) {
    const TcgEventTypeEntry& e = kTcgEventTypes[i];
    // Skipped before the comparison, so the name EV_NO_ACTION ends in the error for an unknown
    // type and is not offered in its list; the numeric form is refused separately above.
    if (e.type == EV_NO_ACTION) continue;  // the log's own marker, no measurement
    if (text == e.name) return e.type;
    names += std::string(names.empty() ? "" : ", ") + e.name;
  }
  // There is no return after this call: the function relies on Fail not coming back.
  t.Fail("type", "unknown event type \"" + text + "\" (one of " + names + ", or a number)");
}

// Measurements the earlier firmware or another component makes at the start of a phase: the bytes
// hashed into both banks and logged with the event data.
void ReadMeasurements(const Table& tpm, Board& b) {
  for (const Table& t : tpm.Tables("measurements", kMeasurementKeys)) {
    const Phase phase = ParsePhase(t, "phase", Phase::DriverEntry);
    auto pcr = t.Int("pcr", 0, Tpm::kPcrCount - 1);
    if (!pcr) t.Fail("pcr", "missing");
    const uint32_t type = EventType(t);
    std::vector<uint8_t> event;
    switch (t.OneOf({"text", "text16", "hex", "file"})) {
      case 0: {  // an action string is logged without its NUL
        const std::string s = *Ascii(t, "text", 4096, false);
        event.assign(s.begin(), s.end());
        break;
      }
      case 1: event = Utf16Bytes(Utf16(*Ascii(t, "text16", 4096, false))); break;  // UCS-2 with its NUL
      case 2: event = *t.Hex("hex"); break;
      case 3: event = t.source().ReadFile(t.Node("file"), t.Key("file"), *t.String("file")); break;
    }
    if (event.size() > 0xFFFF) t.Fail(DataKey(t), "event data of at most 65535 bytes");
    const std::vector<uint8_t> hashed = t.Hex("hashed").value_or(event);
    const std::string agent = Ascii(t, "agent", 64, false).value_or("PlatformFirmware");
    const uint32_t index = static_cast<uint32_t>(*pcr);
    b.steps[phase].push_back([index, type, event, hashed, agent](Platform& p) {
      if (Tpm* tpm = TpmOf(p))
        tpm->HashLogExtend(index, type, hashed.data(), hashed.size(), event.data(), event.size(), agent, "TPM");
    });
  }
}

// A list of PCR bank names ("SHA-1", ...) as a bank set; none when the key is absent.
std::optional<TpmBanks> Banks(const Table& t, const char* key) {
  const toml::array* banks = t.Array(key);
  if (banks == nullptr) return std::nullopt;
  TpmBanks set{0};
  std::string names;
  for (const TpmBankInfo& bank : kTpmBankInfo) names += std::string(names.empty() ? "" : ", ") + bank.name;
  for (const toml::node& n : *banks) {
    const TpmBankInfo* found = nullptr;
    if (n.is_string())
      for (const TpmBankInfo& bank : kTpmBankInfo)
        if (n.as_string()->get() == bank.name) found = &bank;
    if (found == nullptr) t.Fail(key, "every element one of " + names);
    set |= found->bit;
  }
  if (set == 0) t.Fail(key, "at least one bank");
  return set;
}

// The TPM itself: its family, the PCR banks it allocates at its first power-on, and how it
// misbehaves from the n-th command of each boot on.
void ReadTpmDevice(const Table& t, TpmBoardConfig& c) {
  if (auto family = t.String("family")) {
    if (*family == "1.2") {
      // A TPM 1.2 firmware installs EFI_TCG_PROTOCOL and no EFI_TCG2_PROTOCOL; its one bank is SHA-1.
      c.tpm.family = TpmFamily::k12;
      c.tpm.banks = EFI_TCG2_BOOT_HASH_ALG_SHA1;
      c.tcg2Protocol = false;
      c.tcgProtocol = true;
    } else if (*family == "2.0") {
      c.tpm.family = TpmFamily::k20;
    } else {
      t.Fail("family", "must be \"2.0\" or \"1.2\"");
    }
  }
  if (auto set = Banks(t, "banks")) {
    if (c.tpm.family == TpmFamily::k12 && *set != EFI_TCG2_BOOT_HASH_ALG_SHA1)
      t.Fail("banks", "a TPM 1.2 has one bank, SHA-1");
    c.tpm.banks = *set;
  }
  if (auto v = t.String("fault")) {
    if (*v == "error")
      c.tpm.failure = TpmFailure::kError;
    else if (*v == "failure-mode")
      c.tpm.failure = TpmFailure::kFailureMode;
    else if (*v == "none")
      c.tpm.failure = TpmFailure::kNone;
    else
      t.Fail("fault", "must be \"none\", \"error\" or \"failure-mode\"");
  }
  if (auto from = t.Int("from_command", 1, INT32_MAX)) c.tpm.failFromCommand = static_cast<uint32_t>(*from);
  if (auto code = t.Int("response_code", 1, 0xFFFFFFFF)) c.tpm.failureCode = static_cast<uint32_t>(*code);
  if (c.tpm.failure == TpmFailure::kNone && t.Has("from_command"))
    t.Fail("from_command", "a TPM without a fault has no command to fail from");
  if (c.tpm.failure != TpmFailure::kError && t.Has("response_code"))
    t.Fail("response_code", "only a TPM whose fault is \"error\" answers a code of the board's");
}

void ReadTpm(const Table& root, Board& b) {
  auto t = root.Sub("tpm", kTpmKeys);
  if (!t) return;
  TpmBoardConfig* c = TpmConfig(b);
  if (c == nullptr) root.Fail("base", "the base board has no TPM to change");
  ReadTpmDevice(*t, *c);
  Set(*t, "tcg2_protocol", c->tcg2Protocol);
  Set(*t, "tcg_protocol", c->tcgProtocol);
  if (auto v = t->Status("tcg2_failure", true)) c->tcg2Failure = *v;
  if (auto v = t->Status("tcg_failure", true)) c->tcgFailure = *v;
  if (c->tcg2Protocol && c->tpm.family == TpmFamily::k12)
    t->Fail("tcg2_protocol", "a TPM 1.2 firmware installs EFI_TCG_PROTOCOL, not EFI_TCG2_PROTOCOL");
  if (!c->tcg2Protocol && t->Has("tcg2_failure")) t->Fail("tcg2_failure", "EFI_TCG2_PROTOCOL is not installed");
  // The board's setup asks for other PCR banks at ready to boot, for the next boot.
  if (auto request = Banks(*t, "request_banks")) {
    if (!c->tcg2Protocol) t->Fail("request_banks", "EFI_TCG2_PROTOCOL is not installed");
    const TpmBanks banks = *request;
    c->requestBanks = banks;
    b.steps[Phase::ReadyToBoot].push_back([banks](Platform& p) {
      if (Tcg2Protocol* tcg2 = Tcg2Of(p))
        p.GetCore().RunAs("PlatformTpmDxe", [&] { tcg2->Protocol()->SetActivePcrBanks(tcg2->Protocol(), banks); });
    });
  }
  if (!c->tcgProtocol && t->Has("tcg_failure")) t->Fail("tcg_failure", "EFI_TCG_PROTOCOL is not installed");
  // The board firmware's own measurements: on by default, the S-CRTM's version string among them.
  Set(*t, "firmware_measurements", c->measuredBoot.enabled);
  if (auto version = Ascii(*t, "crtm_version", 256, false)) {
    if (!c->measuredBoot.enabled) t->Fail("crtm_version", "the board's firmware measures nothing of its own");
    c->measuredBoot.crtmVersion = Utf16(*version);
  }
  ReadMeasurements(*t, b);
}

// ---- PHAT ----

// A producer ID: a number, or four ASCII characters in the order they are stored ("MBRD").
uint32_t ProducerId(const Table& t) {
  const toml::node* n = t.Node("producer");
  // An absent producer counts as 0.
  if (n == nullptr) return 0;
  if (n->is_integer()) return *Field<uint32_t>(t, "producer");
  const std::string s = Ascii(t, "producer", 4, false).value();
  // Ascii has refused more than four characters; this refuses fewer.
  if (s.size() != 4) t.Fail("producer", "a number or four characters");
  uint32_t v = 0;
  // Copies the characters in memory order, so on a little-endian host "MBRD" (4D 42 52 44) becomes
  // 0x4452424D and is stored again as the same four letters.
  std::memcpy(&v, s.data(), 4);
  return v;
}

// Shared by version HOBs and version blocks. The component GUID is required; an absent version or
// producer becomes 0.
std::vector<VersionElement> Elements(const Table& t) {
  std::vector<VersionElement> out;
  for (const Table& e : t.Tables("elements", {"component", "version", "producer"})) {
    auto id = e.Guid("component");
    if (!id) e.Fail("component", "missing");
    out.push_back({*id, Field64(e, "version").value_or(0), ProducerId(e)});
  }
  return out;
}

std::vector<uint8_t> ReadVersionHob(const Table& t) {
  if (t.Has("elements")) {
    if (t.Has("hex") || t.Has("file")) t.Fail("elements", "give only one of hex, file, elements");
    std::vector<VersionElement> elements = Elements(t);
    // Counts 27 bytes plus 28 for each element against the HOB limit of 65520: 2339 elements take
    // 65519 bytes and fit, 2340 would take 65547. The check comes before the data is built.
    if (27 + 28 * elements.size() > 0xFFF0) t.Fail("elements", "more elements than one HOB holds");
    return VersionHobData(elements);
  }
  // Raw bytes are bounded in size but not checked for content, and an empty blob is accepted,
  // unlike in ReadStructure.
  std::vector<uint8_t> data = *Data(t);
  if (data.size() > 0xFFF0) t.Fail(DataKey(t), "a HOB holds at most 65520 bytes");
  return data;
}

const struct {
  const char* name;
  EFI_GUID guid;
} kBlockTypes[] = {{"version", published::PHAT_VERSION_INFO_TYPE_GUID},
                   {"board-health", published::BOARD_HEALTH_INFO_TYPE_GUID},
                   {"health-a", published::DEVICE_HEALTH_INFO_TYPE_A_GUID},
                   {"health-b", published::DEVICE_HEALTH_INFO_TYPE_B_GUID},
                   {"health-c", published::DEVICE_HEALTH_INFO_TYPE_C_GUID}};

EFI_GUID BlockType(const Table& t, const char* key) {
  auto text = t.String(key);
  if (!text) t.Fail(key, "missing");
  std::string names;
  for (const auto& k : kBlockTypes) {
    if (*text == k.name) return k.guid;
    names += std::string(names.empty() ? "\"" : ", \"") + k.name + "\"";
  }
  // Reached when no short name matched exactly, so a type outside the table can still be given by
  // its GUID.
  if (auto g = ParseGuid(*text)) return *g;
  t.Fail(key, "unknown information type \"" + *text + "\" (one of " + names + ", or a GUID)");
}

// One information block: as bytes, a version block of elements, or a health block.
AdapterInfoBlock ReadBlock(const Table& t) {
  AdapterInfoBlock block{BlockType(t, "type"), {}};
  const bool board = std::memcmp(&block.type, &published::BOARD_HEALTH_INFO_TYPE_GUID, sizeof(EFI_GUID)) == 0;
  switch (t.OneOf({"hex", "file", "elements", "am_healthy"}, true)) {
    case 0:
    case 1: block.bytes = *Data(t); break;
    case 2: {
      auto count = Field<uint16_t>(t, "count");
      block.bytes = VersionBlock(Elements(t), count);
      break;
    }
    case 3: {
      const uint8_t healthy = *Field<uint8_t>(t, "am_healthy");
      if (board && !t.Has("signature")) {
        if (t.Has("data")) t.Fail("data", "the board's health block has its own fields");
        block.bytes = BoardHealthBlock(healthy);
      } else {
        const EFI_GUID signature = t.Guid("signature").value_or(EFI_GUID{});
        block.bytes = HealthBlock(healthy, signature, t.Hex("data").value_or(std::vector<uint8_t>{}));
      }
      break;
    }
  }
  if (t.Has("count") && !t.Has("elements")) t.Fail("count", "a count goes with elements");
  if ((t.Has("signature") || t.Has("data")) && !t.Has("am_healthy"))
    t.Fail(t.Has("signature") ? "signature" : "data", "a signature and data go with am_healthy");
  if (auto v = t.Status("status", true)) block.status = *v;
  Set(t, "null_block", block.nullBlock);
  return block;
}

AdapterDevice ReadAdapter(const Table& t) {
  AdapterDevice d;
  auto name = Ascii(t, "name", 64, false);
  if (!name) t.Fail("name", "missing");
  d.name = *name;
  t.OneOf({"pci", "device_path", "device_path_hex"}, true);  // at most one of them
  if (auto pci = t.Sub("pci", {"device", "function"})) {
    // The root bridge alone (a board-wide device), or a function behind it.
    auto device = pci->Int("device", 0, 31);
    auto function = pci->Int("function", 0, 7);
    if (function && !device) pci->Fail("function", "a function goes with a device");
    DevicePathBuilder path;
    path.PciRoot(0);
    if (device) path.Pci(static_cast<uint8_t>(*device), static_cast<uint8_t>(function.value_or(0)));
    d.devicePath = path.Bytes();
  }
  if (auto text = t.String("device_path")) {
    // The UEFI text form; "" for a handle without a device path.
    d.devicePath.clear();
    std::string error;
    if (!text->empty() && !ParseDevicePathText(*text, &d.devicePath, &error))
      t.Fail("device_path", "not a device path: " + error);
  }
  // The bytes as they are, a malformed path included; "" for none.
  if (auto path = t.Hex("device_path_hex")) d.devicePath = *path;
  for (const Table& b : t.Tables("blocks", kBlockKeys)) d.blocks.push_back(ReadBlock(b));
  if (const toml::array* a = t.Array("extra_types"))
    for (const toml::node& n : *a) {
      const auto g = n.is_string() ? ParseGuid(n.as_string()->get()) : std::nullopt;
      if (!g) t.source().Fail(&n, t.Key("extra_types"), "every element must be a GUID");
      d.extraTypes.push_back(*g);
    }
  if (auto v = t.Status("supported_types_status", true)) d.supportedTypesStatus = *v;
  Set(t, "null_type_list", d.nullTypeList);
  return d;
}

FmpDevice ReadFmp(const Table& t) {
  FmpDevice d;
  auto name = Ascii(t, "name", 64, false);
  auto type = t.Guid("image_type");
  // One test for two required keys: the error names `name` if that is missing, otherwise
  // `image_type`.
  if (!name || !type) t.Fail(name ? "image_type" : "name", "missing");
  d.name = *name;
  d.imageTypeId = *type;
  Set(t, "version", d.version);
  if (auto v = Ascii(t, "package_version_name", 255)) d.packageVersionName = Utf16(*v);
  if (auto v = t.Status("probe_status", true)) d.probeStatus = *v;
  if (auto v = t.Status("fill_status", true)) d.fillStatus = *v;
  // Limited to 32 bits, although it is read with the address reader.
  if (auto v = t.Address("reported_size", 0xFFFFFFFF)) d.reportedSize = *v;
  return d;
}

// A TOML date and time; its offset is the time zone, a local time has none (unspecified).
EFI_TIME Processed(const Table& t) {
  // Without the key the time stays all zero, which sets it apart from a given date, whose year is
  // at least 1900.
  EFI_TIME time{};
  const toml::node* n = t.Node("processed");
  if (n == nullptr) return time;
  if (!n->is_date_time()) t.Fail("processed", "must be a date and time (2026-11-30T09:41:07)");
  const toml::date_time& dt = n->as_date_time()->get();
  if (dt.date.year < 1900 || dt.date.year > 9999) t.Fail("processed", "a year from 1900 to 9999");
  time.Year = dt.date.year, time.Month = dt.date.month, time.Day = dt.date.day;
  time.Hour = dt.time.hour, time.Minute = dt.time.minute, time.Second = dt.time.second;
  time.Nanosecond = dt.time.nanosecond;
  time.TimeZone = dt.offset ? static_cast<INT16>(dt.offset->minutes) : EFI_UNSPECIFIED_TIMEZONE;
  return time;
}

// Reads a result in one of two forms: the fields, or raw bytes standing for the whole record. The
// index is needed for both and is read first.
CapsuleResult ReadCapsule(const Table& t) {
  CapsuleResult r;
  auto index = Field<uint16_t>(t, "index");
  if (!index) t.Fail("index", "missing");
  r.index = *index;
  if (t.Has("hex") || t.Has("file")) {
    // The raw bytes already contain these values, so giving them again is refused and not ignored.
    for (const char* k : {"image_type", "processed", "status"})
      if (t.Has(k)) t.Fail(k, "a raw capsule result has only its bytes");
    r.raw = *Data(t);
    return r;
  }
  auto type = t.Guid("image_type");
  if (!type) t.Fail("image_type", "missing (or give the result's bytes as hex or file)");
  r.imageTypeId = *type;
  r.processed = Processed(t);
  if (auto v = t.Status("status", true)) r.status = *v;
  return r;
}

// Entries by phase or boot number, replacing the base board's when the key is there.
template <typename K, typename V, typename F>
void ReadMap(const Table& t, const char* key, std::initializer_list<const char*> keys, std::map<K, V>& map, F read) {
  // Works like ReadList: an absent key keeps the base board's map, and the new one takes its place
  // once the last entry was read.
  if (!t.Has(key)) return;
  std::map<K, V> out;
  for (const Table& e : t.Tables(key, keys)) {
    const auto [k, v] = read(e);
    // A repeated key is refused, as otherwise the later entry would replace the earlier one
    // unnoticed. The error is reported under the first name in `keys`, so callers must list the
    // map's key first: "phase" or "boot".
    if (out.count(k)) e.Fail(*keys.begin(), "given twice");
    out[k] = v;
  }
  map = std::move(out);
}

void ReadAcpi(const Table& phat, AcpiConfig& a) {
  auto t = phat.Sub("acpi", kAcpiKeys);
  if (!t) return;
  Set(*t, "protocol", a.protocol);
  Set(*t, "rsdp", a.rsdp);
  Set(*t, "acpi20_table", a.acpi20Table);
  Set(*t, "acpi10_table", a.acpi10Table);
  Set(*t, "rsdp_revision", a.rsdpRevision);
  Set(*t, "zero_xsdt_address", a.zeroXsdtAddress);
  if (auto v = t->Int("root_trailing_bytes", 0, 4095)) a.rootTrailingBytes = static_cast<uint32_t>(*v);
  if (auto v = Ascii(*t, "oem_id", 6)) a.oemId = *v;
  if (auto v = Ascii(*t, "oem_table_id", 8)) a.oemTableId = *v;
}

// What the capsule keys ask for and the board cannot show: "CapsuleLast" naming no capsule result
// of the board, a result for an image type no firmware management instance has. Said only of
// what this file changes.
void WarnOfCapsulesWithoutTarget(const Table& t, const PhatBoardConfig& c) {
  const bool lastGiven = t.Has("capsule_last") || t.Has("capsule_last_hex");
  if (!c.capsuleLast.empty() && (lastGiven || t.Has("capsules"))) {
    std::u16string last;
    for (size_t i = 0; i + 1 < c.capsuleLast.size(); i += 2)
      if (char16_t ch = static_cast<char16_t>(c.capsuleLast[i] | c.capsuleLast[i + 1] << 8)) last += ch;
    const bool named = std::any_of(c.capsules.begin(), c.capsules.end(), [&](const CapsuleResult& r) {
      char name[16];
      std::snprintf(name, sizeof name, "Capsule%04X", static_cast<unsigned>(r.index));
      return last == Utf16(name);
    });
    const char* key = t.Has("capsule_last")       ? "capsule_last"
                      : t.Has("capsule_last_hex") ? "capsule_last_hex"
                                                  : "capsules";
    if (!named)
      t.source().Warn(t.Node(key), t.Key(key),
                      "\"CapsuleLast\" names \"" + std::string(last.begin(), last.end()) +
                          "\", which is no capsule result of the board (Capsule#### of capsules[].index)");
  }
  if (!t.Has("capsules") && !t.Has("fmps")) return;
  const toml::array* given = t.Has("capsules") ? t.Array("capsules") : nullptr;
  for (size_t i = 0; i < c.capsules.size(); ++i) {
    const CapsuleResult& r = c.capsules[i];
    if (r.raw) continue;
    if (std::any_of(c.fmps.begin(), c.fmps.end(), [&](const FmpDevice& f) {
          return std::memcmp(&f.imageTypeId, &r.imageTypeId, sizeof(EFI_GUID)) == 0;
        }))
      continue;
    const toml::node* at = given != nullptr && i < given->size() ? given->get(i) : t.Node("fmps");
    const std::string key =
        given != nullptr ? t.Key("capsules") + "[" + std::to_string(i) + "].image_type" : t.Key("fmps");
    const toml::node* typeNode = at != nullptr && at->is_table() ? at->as_table()->get("image_type") : nullptr;
    t.source().Warn(typeNode != nullptr ? typeNode : at, key,
                    "the capsule result for image type " + GuidText(r.imageTypeId) +
                        " matches no firmware management instance (fmps[].image_type)");
  }
  // And the other way: an instance whose image type no capsule result has was never updated by
  // capsule, and its last-update time in the health record stays empty.
  const toml::array* fmps = t.Has("fmps") ? t.Array("fmps") : nullptr;
  for (size_t i = 0; i < c.fmps.size(); ++i) {
    const FmpDevice& f = c.fmps[i];
    if (std::any_of(c.capsules.begin(), c.capsules.end(), [&](const CapsuleResult& r) {
          return !r.raw && std::memcmp(&f.imageTypeId, &r.imageTypeId, sizeof(EFI_GUID)) == 0;
        }))
      continue;
    const toml::node* at = fmps != nullptr && i < fmps->size() ? fmps->get(i) : t.Node("capsules");
    const std::string key =
        fmps != nullptr ? t.Key("fmps") + "[" + std::to_string(i) + "].image_type" : t.Key("capsules");
    const toml::node* typeNode = at != nullptr && at->is_table() ? at->as_table()->get("image_type") : nullptr;
    t.source().Warn(typeNode != nullptr ? typeNode : at, key,
                    "the firmware management instance \"" + f.name + "\" (image type " + GuidText(f.imageTypeId) +
                        ") has no capsule result (capsules[].image_type)");
  }
}

void ReadPhat(const Table& root, Board& b) {
  auto t = root.Sub("phat", kPhatKeys);
  if (!t) return;
  PhatBoardConfig* c = PhatConfig(b);
  if (c == nullptr) root.Fail("base", "the base board has no PHAT sources to change");
  ReadAcpi(*t, c->acpi);
  Set(*t, "fpdt", c->fpdt);
  // Up to the whole table (a header and the boot pointer record); shorter cuts the record.
  if (auto v = t->Int("fpdt_length", 0, 52)) c->fpdtLength = static_cast<uint32_t>(*v);
  ReadList(*t, "version_hobs", kVersionHobKeys, c->versionHobs, ReadVersionHob);
  ReadList(*t, "adapters", kAdapterKeys, c->adapters, ReadAdapter);
  ReadList(*t, "fmps", kFmpKeys, c->fmps, ReadFmp);
  ReadList(*t, "capsules", kCapsuleKeys, c->capsules, ReadCapsule);
  if (t->Has("capsule_last") && t->Has("capsule_last_hex"))
    t->Fail("capsule_last_hex", "give only one of capsule_last, capsule_last_hex");
  if (auto v = Ascii(*t, "capsule_last", 255))
    c->capsuleLast = v->empty() ? std::vector<uint8_t>{} : Utf16Bytes(Utf16(*v));
  if (auto v = t->Hex("capsule_last_hex")) c->capsuleLast = *v;
  // "CapsuleLast" follows a new list unless the file says otherwise: it names the newest result,
  // the one of the highest index (the results are numbered in the order they were written).
  if (t->Has("capsules") && !t->Has("capsule_last") && !t->Has("capsule_last_hex")) {
    c->capsuleLast.clear();
    if (!c->capsules.empty()) {
      const auto newest =
          std::max_element(c->capsules.begin(), c->capsules.end(),
                           [](const CapsuleResult& a, const CapsuleResult& b) { return a.index < b.index; });
      char name[16];
      std::snprintf(name, sizeof name, "Capsule%04X", static_cast<unsigned>(newest->index));
      c->capsuleLast = Utf16Bytes(Utf16(name));
    }
  }
  if (auto v = t->Hex("mother_board_health")) c->motherBoardHealth = *v;
  WarnOfCapsulesWithoutTarget(*t, *c);
  ReadMap(*t, "refresh_signals", {"phase", "count"}, c->refreshSignals, [](const Table& e) {
    if (!e.Has("phase")) e.Fail("phase", "missing");
    return std::pair<Phase, int>(ParsePhase(e, "phase", Phase::DriverEntry),
                                 static_cast<int>(e.Int("count", 0, 16).value_or(1)));
  });
  ReadMap(*t, "slow_boots", {"boot", "extra_ns"}, c->slowBootNs, [](const Table& e) {
    auto boot = e.Int("boot", 1, 1000);
    auto extra = e.Int("extra_ns", 0, 3'600'000'000'000);
    if (!boot || !extra) e.Fail(boot ? "extra_ns" : "boot", "missing");
    return std::pair<int, uint64_t>(static_cast<int>(*boot), static_cast<uint64_t>(*extra));
  });
  ReadMap(*t, "loader_starts", {"boot", "at_ns"}, c->loaderStartNs, [](const Table& e) {
    auto boot = e.Int("boot", 1, 1000);
    auto at = e.Int("at_ns", 0, 3'600'000'000'000);
    if (!boot || !at) e.Fail(boot ? "at_ns" : "boot", "missing");
    return std::pair<int, uint64_t>(static_cast<int>(*boot), static_cast<uint64_t>(*at));
  });
}

}  // namespace

// Applies the three sections to the board in turn. They change separate configurations, and a
// section the file lacks leaves its part alone. Values are written as they are read, so an error
// in a later section comes when the earlier ones have already changed the board.
void ReadFirmwareTables(const Table& root, Board& b) {
  ReadSmbios(root, b);
  ReadTpm(root, b);
  ReadPhat(root, b);
}

namespace {

std::string Field(uint64_t v) { return Dec(static_cast<int64_t>(v)); }

std::string PhyFaultName(LanPhyFault fault) {
  for (const auto& f : kPhyFaults)
    if (f.fault == fault) return f.name;
  return "none";
}

void PrintStructures(Printer& printer, const std::string& name, const std::vector<std::vector<uint8_t>>& list,
                     const std::string& comment) {
  bool first = true;
  for (const std::vector<uint8_t>& bytes : list) {
    Section s(printer, "[[" + name + "]]", name, kStructureKeys, first ? comment : "");
    first = false;
    s.Set("hex", HexBytes(bytes));
    for (const char* key : {"file", "formatted", "strings"}) s.Skip(key, "as hex");
  }
}

// A list the file replaces: "key = []" in its table when empty, else entries after the table.
void ListKey(Section& s, const char* key, bool empty) {
  if (empty)
    s.Set(key, "[]", "none");
  else
    s.Elsewhere(key);
}

void PrintSmbios(Printer& printer, Board& b) {
  SmbiosBoardConfig* c = SmbiosConfig(b);
  if (c == nullptr) {
    NoEntries(printer, "[smbios]", kSmbiosKeys, "The base board has no SMBIOS side.");
    return;
  }
  {
    Section s(printer, "[smbios]", "smbios", kSmbiosKeys,
              "The SMBIOS protocol and its version; the records and HOBs of the earlier phases.");
    s.Set("protocol", Bool(c->smbiosProtocol));
    s.Set("major_version", Dec(c->majorVersion));
    s.Set("minor_version", Dec(c->minorVersion));
    s.Set("components_phase", Quote(PhaseName(c->componentsPhase)),
          "when the network boot agent and graphics driver install their protocols");
    ListKey(s, "earlier_records", c->earlierRecords.empty());
    ListKey(s, "record_hobs", c->recordHobs.empty());
    ListKey(s, "caches", c->caches.empty());
    ListKey(s, "processors", c->processors.empty());
    ListKey(s, "extra_hobs", c->extraHobs.empty());
    for (const char* key : {"lan", "network_boot_agent", "graphics_driver"}) s.Elsewhere(key);
  }
  {
    Section s(printer, "[smbios.lan]", "smbios.lan", kLanKeys,
              "The LAN controller at 0:31.6 and its PHY, and what says whether it is fitted.");
    s.Set("controller", Bool(c->lanController));
    s.Set("phy_revision", Hex(c->phyRevision, 4));
    s.Set("phy_fault", Quote(PhyFaultName(c->phyFault)));
    const ChipsetBoardConfig* chipset = ChipsetConfig(b);
    if (chipset != nullptr && chipset->platformControllerDeviceId)
      s.Skip("platform_controller_device_id", "chipset.platform_controller_device_id");
    else
      s.Set("platform_controller_device_id", Hex(c->platformControllerDeviceId, 4), "of 0:31.0");
    s.Set("disabled_strap", Bool(c->lanDisabledStrap), "bit 0 of 0xFE001E44");
    s.Set("flash_controller", Bool(c->flashController));
    s.Set("flash_lan_region", Hex(c->flashLanRegion, 4), "0x7FFF: no LAN region");
  }
  {
    Section s(printer, "[smbios.network_boot_agent]", "smbios.network_boot_agent", kAgentKeys,
              "The network boot agent, whose version the firmware version record carries.");
    s.Set("present", Bool(c->networkBootAgent));
    s.Set("binding_version", Hex(c->agent.bindingVersion, 8));
    s.Set("file_guid", GuidValue(c->agent.fileGuid));
    s.Set("file_path", Bool(c->agent.filePath));
    s.Set("driver_binding", Bool(c->agent.driverBinding));
  }
  {
    Section s(printer, "[smbios.graphics_driver]", "smbios.graphics_driver", kGraphicsDriverKeys,
              "The graphics driver's version protocol.");
    s.Set("present", Bool(c->graphicsDriver));
    s.Set("version", QuoteUtf16(c->graphics.version));
    s.Set("status", StatusValue(c->graphics.status), "what GetDriverVersion answers");
  }
  PrintStructures(printer, "smbios.earlier_records", c->earlierRecords,
                  "Records the earlier firmware added before any driver runs.");
  PrintStructures(printer, "smbios.record_hobs", c->recordHobs,
                  "Complete SMBIOS structures handed over as record HOBs.");
  bool first = true;
  for (const CacheHob& h : c->caches) {
    Section s(printer, "[[smbios.caches]]", "smbios.caches", kCacheKeys,
              first ? "Cache HOBs, each field in its width." : "");
    first = false;
    s.Set("socket", Field(h.socket));
    s.Set("level", Field((h.configuration & 7u) + 1), "bits 0-2 of configuration, plus one");
    s.Set("configuration", Hex(h.configuration, 4));
    s.Set("designation", Field(h.designation), "string number of the socket designation");
    s.Set("maximum_size", Hex(h.maximumSize, 4));
    s.Set("installed_size", Hex(h.installedSize, 4));
    s.Set("supported_sram", Hex(h.supportedSram, 4));
    s.Set("current_sram", Hex(h.currentSram, 4));
    s.Set("speed", Field(h.speed));
    s.Set("error_correction", Field(h.errorCorrection));
    s.Set("system_type", Field(h.systemType));
    s.Set("associativity", Field(h.associativity));
    s.Set("maximum_size2", Hex(h.maximumSize2, 8));
    s.Set("installed_size2", Hex(h.installedSize2, 8));
    s.Set("strings", StringList(h.strings));
  }
  first = true;
  for (const ProcessorHob& h : c->processors) {
    Section s(printer, "[[smbios.processors]]", "smbios.processors", kProcessorHobKeys, first ? "Processor HOBs." : "");
    first = false;
    s.Set("socket", Field(h.socket));
    s.Set("type", Field(h.type));
    s.Set("family", Hex(h.family, 2));
    s.Set("manufacturer_string", Field(h.manufacturerFirst), "1: the first of the strings is the manufacturer");
    s.Set("version_string", Field(h.versionFirst), "1: the first of the strings is the version");
    s.Set("id", Value64(h.id));
    s.Set("voltage", Hex(h.voltage, 2));
    s.Set("status", Hex(h.status, 2));
    s.Set("upgrade", Field(h.upgrade));
    s.Set("external_clock", Field(h.externalClock), "MHz");
    s.Set("max_speed", Field(h.maxSpeed), "MHz");
    s.Set("current_speed", Field(h.currentSpeed), "MHz");
    s.Set("cores", Field(h.cores));
    s.Set("enabled", Field(h.enabled));
    s.Set("threads", Field(h.threads));
    s.Set("characteristics", Hex(h.characteristics, 4));
    s.Set("strings", StringList({h.first, h.second}), "in HOB order");
  }
  first = true;
  for (const RawGuidHob& h : c->extraHobs) {
    Section s(printer, "[[smbios.extra_hobs]]", "smbios.extra_hobs", kExtraHobKeys,
              first ? "GUID HOBs after the SMBIOS ones." : "");
    first = false;
    s.Set("guid", GuidValue(h.name));
    s.Set("hex", HexBytes(h.data));
    s.Skip("file", "as hex");
    s.Set("exact", Bool(h.exact));
  }
}

void PrintTpm(Printer& printer, Board& b) {
  TpmBoardConfig* c = TpmConfig(b);
  if (c == nullptr) {
    NoEntries(printer, "[tpm]", kTpmKeys, "The base board has no TPM.");
    return;
  }
  {
    Section s(printer, "[tpm]", "tpm", kTpmKeys,
              "The TPM and the TCG protocols; the board firmware's own measurements.");
    s.Set("family", Quote(c->tpm.family == TpmFamily::k12 ? "1.2" : "2.0"));
    auto bankList = [](TpmBanks set) {
      std::vector<std::string> banks;
      for (const TpmBankInfo& bank : kTpmBankInfo)
        if (set & bank.bit) banks.push_back(Quote(bank.name));
      return List(banks);
    };
    s.Set("banks", bankList(c->tpm.banks), "allocated at the TPM's first power-on");
    if (c->requestBanks)
      s.Set("request_banks", bankList(*c->requestBanks), "asked for at ready to boot, for the next boot");
    else
      s.Skip("request_banks", "no other banks asked for");
    const char* fault = c->tpm.failure == TpmFailure::kError         ? "error"
                        : c->tpm.failure == TpmFailure::kFailureMode ? "failure-mode"
                                                                     : "none";
    s.Set("fault", Quote(fault));
    if (c->tpm.failure != TpmFailure::kNone)
      s.Set("from_command", Dec(c->tpm.failFromCommand));
    else
      s.Skip("from_command", "no fault");
    if (c->tpm.failure == TpmFailure::kError)
      s.Set("response_code", Hex(c->tpm.failureCode, 3));
    else
      s.Skip("response_code", "only with fault = \"error\"");
    s.Set("tcg2_protocol", Bool(c->tcg2Protocol));
    s.Set("tcg_protocol", Bool(c->tcgProtocol));
    if (c->tcg2Protocol)
      s.Set("tcg2_failure", StatusValue(c->tcg2Failure), "EFI_SUCCESS measures");
    else
      s.Skip("tcg2_failure", "no EFI_TCG2_PROTOCOL");
    if (c->tcgProtocol)
      s.Set("tcg_failure", StatusValue(c->tcgFailure), "EFI_SUCCESS measures");
    else
      s.Skip("tcg_failure", "no EFI_TCG_PROTOCOL");
    s.Set("firmware_measurements", Bool(c->measuredBoot.enabled));
    if (c->measuredBoot.enabled && !c->measuredBoot.crtmVersion.empty())
      s.Set("crtm_version", QuoteUtf16(c->measuredBoot.crtmVersion), "the S-CRTM version, measured into PCR 0");
    else
      s.Skip("crtm_version", "nothing of the firmware's own is measured");
    s.Elsewhere("measurements");
  }
  PrintGiven(printer, b, "tpm.measurements", kMeasurementKeys,
             "Measurements of the earlier firmware or another component.", true);
}

std::string TimeValue(const EFI_TIME& t) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                        t.Second);
  if (t.Nanosecond != 0) n += std::snprintf(text + n, sizeof text - n, ".%09u", t.Nanosecond);
  if (t.TimeZone != EFI_UNSPECIFIED_TIMEZONE) {
    const int zone = t.TimeZone < 0 ? -t.TimeZone : t.TimeZone;
    std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", t.TimeZone < 0 ? '-' : '+', zone / 60, zone % 60);
  }
  return text;
}

void PrintPhat(Printer& printer, Board& b) {
  PhatBoardConfig* c = PhatConfig(b);
  if (c == nullptr) {
    NoEntries(printer, "[phat]", kPhatKeys, "The base board has no PHAT sources.");
    return;
  }
  {
    Section s(printer, "[phat]", "phat", kPhatKeys, "The sources of the platform health assessment table.");
    s.Set("fpdt", Bool(c->fpdt));
    s.Set("fpdt_length", Dec(c->fpdtLength), "bytes of the 52 of the table");
    s.Skip("capsule_last", "as capsule_last_hex");
    s.Set("capsule_last_hex", HexBytes(c->capsuleLast), "\"CapsuleLast\"; \"\" for none");
    s.Set("mother_board_health", HexBytes(c->motherBoardHealth), "\"\" for none");
    std::vector<std::string> entries;
    for (const auto& [phase, count] : c->refreshSignals)
      entries.push_back("{ phase = " + Quote(PhaseName(phase)) + ", count = " + Dec(count) + " }");
    s.Set("refresh_signals", List(entries));
    entries.clear();
    for (const auto& [boot, ns] : c->slowBootNs)
      entries.push_back("{ boot = " + Dec(boot) + ", extra_ns = " + Field(ns) + " }");
    s.Set("slow_boots", List(entries));
    entries.clear();
    for (const auto& [boot, ns] : c->loaderStartNs)
      entries.push_back("{ boot = " + Dec(boot) + ", at_ns = " + Field(ns) + " }");
    s.Set("loader_starts", List(entries));
    ListKey(s, "version_hobs", c->versionHobs.empty());
    ListKey(s, "adapters", c->adapters.empty());
    ListKey(s, "fmps", c->fmps.empty());
    ListKey(s, "capsules", c->capsules.empty());
    s.Elsewhere("acpi");
  }
  {
    const AcpiConfig& a = c->acpi;
    Section s(printer, "[phat.acpi]", "phat.acpi", kAcpiKeys, "The ACPI table component and its root tables.");
    s.Set("protocol", Bool(a.protocol));
    s.Set("rsdp", Bool(a.rsdp));
    s.Set("acpi20_table", Bool(a.acpi20Table));
    s.Set("acpi10_table", Bool(a.acpi10Table));
    s.Set("rsdp_revision", Dec(a.rsdpRevision));
    s.Set("zero_xsdt_address", Bool(a.zeroXsdtAddress));
    s.Set("root_trailing_bytes", Dec(a.rootTrailingBytes));
    s.Set("oem_id", Quote(a.oemId));
    s.Set("oem_table_id", Quote(a.oemTableId));
  }
  bool first = true;
  for (const std::vector<uint8_t>& h : c->versionHobs) {
    Section s(printer, "[[phat.version_hobs]]", "phat.version_hobs", kVersionHobKeys,
              first ? "Version HOBs of the pre-memory phase." : "");
    first = false;
    s.Set("hex", HexBytes(h));
    s.Skip("file", "as hex");
    s.Skip("elements", "as hex");
  }
  first = true;
  for (const AdapterDevice& d : c->adapters) {
    {
      Section s(printer, "[[phat.adapters]]", "phat.adapters", kAdapterKeys,
                first ? "Devices with version and health blocks." : "");
      first = false;
      s.Set("name", Quote(d.name));
      s.Skip("pci", "as device_path_hex");
      s.Skip("device_path", "as device_path_hex");
      s.Set("device_path_hex", HexBytes(d.devicePath));
      std::vector<std::string> types;
      for (const EFI_GUID& g : d.extraTypes) types.push_back(GuidValue(g));
      s.Set("extra_types", List(types));
      s.Set("supported_types_status", StatusValue(d.supportedTypesStatus));
      s.Set("null_type_list", Bool(d.nullTypeList));
      ListKey(s, "blocks", d.blocks.empty());
    }
    for (const AdapterInfoBlock& block : d.blocks) {
      Section s(printer, "[[phat.adapters.blocks]]", "phat.adapters.blocks", kBlockKeys);
      s.Set("type", GuidValue(block.type));
      s.Set("hex", HexBytes(block.bytes));
      for (const char* key : {"file", "elements", "count", "am_healthy", "signature", "data"}) s.Skip(key, "as hex");
      s.Set("status", StatusValue(block.status));
      s.Set("null_block", Bool(block.nullBlock));
    }
  }
  first = true;
  for (const FmpDevice& d : c->fmps) {
    Section s(printer, "[[phat.fmps]]", "phat.fmps", kFmpKeys, first ? "Firmware management instances." : "");
    first = false;
    s.Set("name", Quote(d.name));
    s.Set("image_type", GuidValue(d.imageTypeId));
    s.Set("version", Field(d.version));
    s.Set("package_version_name", QuoteUtf16(d.packageVersionName));
    s.Set("probe_status", StatusValue(d.probeStatus));
    s.Set("fill_status", StatusValue(d.fillStatus));
    s.Set("reported_size", Field(d.reportedSize), "0: the real size");
  }
  first = true;
  for (const CapsuleResult& r : c->capsules) {
    Section s(printer, "[[phat.capsules]]", "phat.capsules", kCapsuleKeys,
              first ? "Capsule results \"Capsule####\"." : "");
    first = false;
    s.Set("index", Hex(r.index, 4));
    s.Skip("file", "as hex");
    if (r.raw) {
      s.Set("hex", HexBytes(*r.raw));
      for (const char* key : {"image_type", "processed", "status"}) s.Skip(key, "a raw result");
      continue;
    }
    s.Skip("hex", "a result of fields");
    s.Set("image_type", GuidValue(r.imageTypeId));
    if (r.processed.Year != 0)
      s.Set("processed", TimeValue(r.processed));
    else
      s.Skip("processed", "zero");
    s.Set("status", StatusValue(r.status));
  }
}

}  // namespace

void PrintFirmwareTables(Printer& printer, Board& b) {
  PrintSmbios(printer, b);
  PrintTpm(printer, b);
  PrintPhat(printer, b);
}

}  // namespace emu::board_file
