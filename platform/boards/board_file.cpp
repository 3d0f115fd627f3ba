// Board description files (see board_file.h): read with toml++, checked whole into a copy of the
// base board, which replaces the caller's board only when every key was accepted.
#include "platform/boards/board_file.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "platform/boards/board_file_reader.h"
#include "platform/boards/default_board.h"
#include "platform/boards/board_file_firmware_tables.h"
#include "platform/boards/graphics_device_removal.h"
#include "platform/boards/processor_topology.h"

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/areas/provisioning/default_board_provisioning.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/text/published_guids.h"
#include "platform/text/text_format.h"
#include "platform/core/variable_store.h"
#include "platform/machine/controller_mailbox.h"
#include "platform/machine/machine.h"
#include "platform/services/board_setup_variables.h"
#include "platform/services/console_input.h"
#include "platform/services/graphics_output.h"
#include "platform/services/pcd_database.h"
#include "platform/services/text_output.h"
#include "platform/boards/secure_boot_key_file.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/runtime_services.h"

#ifndef DXE_BOARD_DIR
// Fallback directory when the build defines none. It is a relative path, so it resolves against
// the working directory, and a non-empty environment variable of the same name takes precedence
// over it in BoardFileDirectory.
#define DXE_BOARD_DIR "boards"
#endif

namespace emu {

std::string BoardFileNote::Text() const {
  std::string text = file;
  if (line > 0) text += ":" + std::to_string(line);
  text += ": ";
  if (!key.empty()) text += key + ": ";
  return text + message;
}

namespace {

// Limits how many board files can be stacked through "base". The file being loaded has depth 0 and
// each base one more, so a file at depth 8 can still use a built-in base but not another file.
// This also ends a chain in which files name each other, or themselves, as base.
constexpr int kMaxBaseDepth = 8;

using namespace board_file;

// What the processor would refuse with #GP: a memory type of 2, 3, or 7 and up.
const char kReservedTypeMessage[] = "a reserved memory type (UC 0, WC 1, WT 4, WP 5 or WB 6)";

uint8_t MtrrTypeOf(const Table& t, const char* key) {
  const toml::node* n = t.Node(key);
  if (n == nullptr) t.Fail(key, "missing");
  if (n->is_integer()) {
    const uint8_t type = static_cast<uint8_t>(*t.Int(key, 0, 6));
    if (!IsMtrrMemoryType(type)) t.Fail(key, std::to_string(type) + " is " + kReservedTypeMessage);
    return type;
  }
  static const struct {
    const char* name;
    uint8_t type;
  } kTypes[] = {{"UC", 0}, {"WC", 1}, {"WT", 4}, {"WP", 5}, {"WB", 6}};
  const std::string text = t.String(key).value();
  for (const auto& k : kTypes)
    if (text == k.name) return k.type;
  t.Fail(key, "unknown memory type \"" + text + "\" (UC, WC, WT, WP or WB)");
}

// The keys of each table this file reads and prints.
constexpr const char* kRootKeys[] = {"description",
                                     "base",
                                     "core",
                                     "cmos",
                                     "processors",
                                     "memory",
                                     "graphics",
                                     "large_window_hob",
                                     "mtrrs",
                                     "chipset",
                                     "console",
                                     "controller_mailbox",
                                     "link_controllers",
                                     "pcds",
                                     "variables",
                                     "setup_bytes",
                                     "hobs",
                                     "remove_protocols",
                                     "faults",
                                     "secure_boot",
                                     "provisioning",
                                     "variable_store",
                                     "smbios",
                                     "tpm",
                                     "phat",
                                     "pci_functions",
                                     "volumes",
                                     "pci_io_devices",
                                     "images",
                                     "replace_images",
                                     "block_devices",
                                     "admission",
                                     "rules",
                                     "expect",
                                     "os",
                                     "capture",
                                     "boot_options",
                                     "boot_manager"};
constexpr const char* kCoreKeys[] = {
    "system_table_revision", "hob_list", "dxe_services_table", "pcd_protocols", "pm_timer_settled_hob",
    "trace_enable",          "drivers"};
constexpr const char* kCmosKeys[] = {"index", "value"};
constexpr const char* kProcessorKeys[] = {"packages", "cores_per_package",   "threads_per_core", "count",
                                          "disabled", "variable_mtrr_count", "address_bits",     "mp_services"};
constexpr const char* kMemoryKeys[] = {"dram",         "top_of_lower",       "dimms", "holes", "reserved",
                                       "top_of_upper", "top_of_upper_locked"};
constexpr const char* kGraphicsKeys[] = {"present", "aperture_base", "aperture_size", "modes"};
constexpr const char* kLargeWindowKeys[] = {"present", "data"};
constexpr const char* kMtrrKeys[] = {"default_type", "fixed", "variable", "processor"};
constexpr const char* kMtrrProcessorKeys[] = {"index", "default_type", "fixed", "variable"};
constexpr const char* kChipsetKeys[] = {"memory_population_invalid",
                                        "pci_enumeration_complete",
                                        "cpu_arch_protocol",
                                        "smi_enable",
                                        "dma_protection",
                                        "processor_signature",
                                        "host_bridge_device_id",
                                        "platform_controller_device_id",
                                        "discrete_controller_hob",
                                        "aperture_bar",
                                        "aperture_size_code",
                                        "set_memory_attributes_answers",
                                        "sideband_function_maps"};
constexpr const char* kConsoleKeys[] = {"keys", "input", "output"};
constexpr const char* kMailboxKeys[] = {"fault", "from_command", "busy_reads", "registers"};
constexpr const char* kLinkControllerKeys[] = {
    "root_port",       "root_port_number", "hob_enable",       "fitted",         "device_id",
    "security_level",  "never_answers",    "mailbox_all_ones", "start_delay_us", "secondary_bus",
    "subordinate_bus", "link_disabled",    "never_trains"};
constexpr const char* kPcdKeys[] = {"token", "boolean", "uint32", "token_space"};
constexpr const char* kVariableKeys[] = {"name", "guid", "attributes", "hex", "text", "text16", "file", "delete"};
constexpr const char* kSetupByteKeys[] = {"variable", "offset", "value"};
constexpr const char* kHobKeys[] = {"guid", "hex", "file"};
constexpr const char* kRemoveProtocolKeys[] = {"guid", "phase"};
constexpr const char* kFaultKeys[] = {"kind", "k", "status", "name", "guid", "mode", "count"};
constexpr const char* kVariableStoreKeys[] = {"capacity", "volatile_capacity", "hardware_error_capacity",
                                              "max_variable_size", "max_hardware_error_variable_size"};
constexpr const char* kSecureBootKeys[] = {"pk",         "kek",           "db",        "dbx", "dbt", "secure_boot",
                                           "audit_mode", "deployed_mode", "setup_mode"};
constexpr const char* kSecureBootDatabaseKeys[] = {"pk", "kek", "db", "dbx", "dbt"};
constexpr const char* kProvisioningKeys[] = {"policy", "policy_flags", "caller", "request"};
constexpr const char* kRequestKeys[] = {"enable", "flags", "value"};

void ReadCore(const Table& root, Board& b) {
  auto t = root.Sub("core", kCoreKeys);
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
      if (s == nullptr ||
          std::none_of(std::begin(kDrivers), std::end(kDrivers), [&](const char* d) { return *s == d; }))
        t->source().Fail(&n, t->Key("drivers"),
                         "every element must be BoardPlatformDxe, ImageSecurityDxe or KavrelBootDxe");
      drivers.push_back(*s);
    }
    b.drivers = drivers;
  }
}

void ReadCmos(const Table& root, Board& b) {
  for (const Table& t : root.Tables("cmos", kCmosKeys)) {
    if (!t.Has("index") || !t.Has("value")) t.Fail(t.Has("index") ? "value" : "index", "missing");
    b.cmos[static_cast<uint8_t>(*t.Int("index", 0, 0xFF))] = static_cast<uint8_t>(*t.Int("value", 0, 0xFF));
  }
}

std::string HexByte(uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

MtrrRegisters ReadMtrrTable(const Table& t, MtrrRegisters r, const MtrrBoardConfig& config) {
  if (auto v = t.Int("default_type", 0, 0xFFFFFFFF)) {
    if (!IsMtrrMemoryType(*v & 0xFF))
      t.Fail("default_type", "type byte " + HexByte(*v & 0xFF) + " is " + kReservedTypeMessage);
    r.defaultType = static_cast<uint64_t>(*v);
  }
  if (const toml::array* a = t.Array("fixed")) {
    if (a->size() != r.fixed.size()) t.Fail("fixed", "needs " + std::to_string(r.fixed.size()) + " values");
    std::vector<int64_t> v = t.Ints("fixed", INT64_MIN, INT64_MAX);
    for (size_t i = 0; i < r.fixed.size(); ++i) {
      const uint64_t value = static_cast<uint64_t>(v[i]);
      for (unsigned unit = 0; unit < 8; ++unit)
        if (!IsMtrrMemoryType((value >> (8 * unit)) & 0xFF))
          t.source().Fail(a->get(i), t.Key("fixed"),
                          "value " + std::to_string(i) + ", byte " + std::to_string(unit) + ": " +
                              HexByte(value >> (8 * unit)) + " is " + kReservedTypeMessage);
      r.fixed[i] = value;
    }
  }
  if (t.Has("variable")) {
    r.variable.clear();
    for (const Table& v : t.Tables("variable", {"base", "length", "type", "base_msr", "mask_msr"})) {
      if (v.Has("base_msr") || v.Has("mask_msr")) {
        const uint64_t base = static_cast<uint64_t>(v.Int("base_msr", INT64_MIN, INT64_MAX).value_or(0));
        if (!IsMtrrMemoryType(base & 0xFF))
          v.Fail("base_msr", "type byte " + HexByte(base & 0xFF) + " is " + kReservedTypeMessage);
        r.variable.push_back({base, static_cast<uint64_t>(v.Int("mask_msr", INT64_MIN, INT64_MAX).value_or(0))});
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
      t.Fail("variable",
             "more pairs than the processors' " + std::to_string(config.variableMtrrCount) + " variable MTRRs");
    r.variable.resize(config.variableMtrrCount, {0, 0});
  }
  return r;
}

// A size: bytes, or a text such as "32GiB" (B, KiB, MiB, GiB, TiB).
std::optional<uint64_t> SizeOf(const Table& t, const char* key, uint64_t max) {
  const toml::node* n = t.Node(key);
  if (n == nullptr) return std::nullopt;
  uint64_t bytes = 0;
  if (n->is_string()) {
    if (!ParseSize(n->as_string()->get(), &bytes))
      t.Fail(key, "not a size (bytes, or a number and KiB, MiB, GiB or TiB: \"32GiB\")");
  } else if (n->is_integer() && n->as_integer()->get() >= 0) {
    bytes = static_cast<uint64_t>(n->as_integer()->get());
  } else {
    t.Fail(key, "must be a size (bytes, or a text such as \"32GiB\")");
  }
  if (bytes > max) t.Fail(key, SizeName(bytes) + " is more than " + SizeName(max));
  return bytes;
}

// Address ranges {base, length} in sizes, each within one of `within` and apart from the others.
std::vector<MemoryRange> ReadRanges(const Table& t, const char* key, const std::vector<MemoryRange>& within,
                                    const char* where, std::vector<MemoryRange> others) {
  std::vector<MemoryRange> out;
  for (const Table& r : t.Tables(key, {"base", "length"})) {
    auto base = SizeOf(r, "base", 1ull << 52);
    auto length = SizeOf(r, "length", 1ull << 52);
    if (!base || !length) r.Fail(base ? "length" : "base", "missing");
    if (*length == 0 || *length % 4096 != 0 || *base % 4096 != 0)
      r.Fail(*base % 4096 != 0 ? "base" : "length", "a range is a whole, non-zero number of 4 KiB pages");
    const MemoryRange range{*base, *length};
    if (std::none_of(within.begin(), within.end(),
                     [&](const MemoryRange& w) { return range.base >= w.base && range.End() <= w.End(); }))
      r.Fail("base", "[" + emu::Hex(range.base) + ", " + emu::Hex(range.End()) + ") is not within " + where);
    for (const MemoryRange& o : others)
      if (range.base < o.End() && o.base < range.End())
        r.Fail("base", "[" + emu::Hex(range.base) + ", " + emu::Hex(range.End()) + ") overlaps [" + emu::Hex(o.base) +
                           ", " + emu::Hex(o.End()) + ")");
    others.push_back(range);
    out.push_back(range);
  }
  return out;
}

// [memory]: the DRAM in sizes (the top of upper memory follows), or the host bridge's register as
// it is (the DRAM above 4 GiB follows); both given must agree.
void ReadMemory(const Table& t, MtrrBoardConfig& config) {
  MemoryLayout& m = config.memory;
  constexpr uint64_t kTopLimit = 1ull << 39;  // the register's bits 20-38
  if (auto v = SizeOf(t, "dram", kTopLimit)) {
    if (*v < (16ull << 20) || *v % (1ull << 20) != 0) t.Fail("dram", "must be a whole number of MiB, at least 16 MiB");
    m.dram = *v;
  }
  if (auto v = SizeOf(t, "top_of_lower", kPciExpressWindowBase)) {
    if (*v < (16ull << 20) || *v % (1ull << 20) != 0)
      t.Fail("top_of_lower", "must be a whole number of MiB, at least 16 MiB");
    m.topOfLower = *v;
  }
  const bool sized = t.Has("dram") || t.Has("top_of_lower");
  if (sized && m.topOfLower > m.dram)
    t.Fail(t.Has("top_of_lower") ? "top_of_lower" : "dram",
           "the DRAM below 4 GiB (" + SizeName(m.topOfLower) + ") is more than the DRAM (" + SizeName(m.dram) + ")");
  if (sized && TopOfUpperOf(m) >= kTopLimit)
    t.Fail("dram", "the DRAM above 4 GiB would end at " + SizeName(TopOfUpperOf(m)) + ", past 512 GiB");
  if (auto v = t.Int("dimms", 1, 16)) m.dimms = static_cast<unsigned>(*v);
  if ((t.Has("dimms") || t.Has("dram")) && (m.dram % m.dimms != 0 || (m.dram / m.dimms) % (1ull << 20) != 0))
    t.Fail(t.Has("dimms") ? "dimms" : "dram",
           SizeName(m.dram) + " does not split into " + std::to_string(m.dimms) + " DIMMs of whole MiB");
  if (auto v = t.Address("top_of_upper", kTopLimit - 1)) {
    if (*v % (1ull << 20) != 0) t.Fail("top_of_upper", "must be a multiple of 1 MiB");
    if (sized && *v != TopOfUpperOf(m))
      t.Fail("top_of_upper", emu::Hex(*v) + ", but " + SizeName(m.dram) + " of DRAM with " + SizeName(m.topOfLower) +
                                 " below 4 GiB ends at " + emu::Hex(TopOfUpperOf(m)));
    // The register as it is: the DRAM above 4 GiB is what it says.
    if (!sized) m.dram = m.topOfLower + (*v > kFourGiB ? *v - kFourGiB : 0);
    config.topOfUpperMemory = *v;
  } else if (sized) {
    config.topOfUpperMemory = TopOfUpperOf(m);
  }
  if (auto v = t.Bool("top_of_upper_locked")) config.topOfUpperMemoryLocked = *v;
  const std::vector<MemoryRange> decoded = MappedDram(MemoryLayout{m.dram, m.topOfLower, m.dimms, {}, {}});
  if (t.Has("holes")) m.holes = ReadRanges(t, "holes", decoded, "the DRAM's addresses", {});
  if (t.Has("reserved"))
    m.reserved = ReadRanges(t, "reserved", MappedDram(m), "the DRAM's addresses less the holes", {});
}

// The graphics console's display modes, mode 0 first (the power-on mode); `modes = []` leaves a
// graphics output with no mode at all.
void ReadDisplayModes(const Table& graphics, Board& b) {
  ProvisioningBoardConfig* console = ProvisioningConfig(b);
  if (console == nullptr || !console->graphicsConsole)
    graphics.Fail("modes", "the base board has no graphics console to give modes");
  std::vector<GraphicsResolution> modes;
  for (const Table& m : graphics.Tables("modes", {"width", "height"})) {
    auto width = m.Int("width", 1, 16384);
    auto height = m.Int("height", 1, 16384);
    if (!width || !height) m.Fail(width ? "height" : "width", "missing");
    modes.push_back({static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)});
  }
  if (modes.size() > 256) graphics.Fail("modes", "more than 256 modes");
  console->displayModes = modes;
}

void ReadProcessorsAndMemory(const Table& root, Board& b) {
  auto processors = root.Sub("processors", kProcessorKeys);
  auto memory = root.Sub("memory", kMemoryKeys);
  auto graphics = root.Sub("graphics", kGraphicsKeys);
  auto window = root.Sub("large_window_hob", kLargeWindowKeys);
  auto mtrrs = root.Sub("mtrrs", kMtrrKeys);
  if (!processors && !memory && !graphics && !window && !mtrrs) return;
  MtrrBoardConfig* config = MtrrConfig(b);
  if (config == nullptr) root.Fail("base", "the base board has no processors to change");
  bool layoutChanged = false;
  if (processors) {
    const Table& t = *processors;
    if (auto v = t.Int("count", 1, 256)) config->processorCount = static_cast<size_t>(*v);
    if (auto v = t.Int("variable_mtrr_count", 1, 32))
      config->variableMtrrCount = static_cast<uint8_t>(*v), layoutChanged = true;
    if (auto v = t.Int("address_bits", 36, 52))
      config->physicalAddressBits = static_cast<unsigned>(*v), layoutChanged = true;
    if (auto v = t.Bool("mp_services")) config->mpServices = *v;
    if (auto v = t.Int("threads_per_core", 1, 8)) config->topology.threadsPerCore = static_cast<unsigned>(*v);
    if (auto v = t.Int("cores_per_package", 1, 128)) config->topology.coresPerPackage = static_cast<unsigned>(*v);
    // The unit stated: the count is what the packages hold, and a count given beside it must agree.
    const bool unit = t.Has("packages") || t.Has("threads_per_core") || t.Has("cores_per_package");
    if (unit) {
      const int64_t packages = t.Int("packages", 1, 16).value_or(static_cast<int64_t>(PackageCount(*config)));
      const int64_t held = packages * config->topology.coresPerPackage * config->topology.threadsPerCore;
      const std::string unitText = std::to_string(packages) + (packages == 1 ? " package" : " packages") + " of " +
                                   std::to_string(config->topology.coresPerPackage) + " cores with " +
                                   std::to_string(config->topology.threadsPerCore) + " threads each";
      if (t.Has("count") && static_cast<int64_t>(config->processorCount) != held)
        t.Fail("count", std::to_string(config->processorCount) + " processors, but " + unitText + " hold " +
                            std::to_string(held));
      if (held > 256)
        t.Fail(t.Has("packages") ? "packages" : "cores_per_package",
               unitText + " are " + std::to_string(held) + " processors, more than 256");
      config->processorCount = static_cast<size_t>(held);
    }
    if (t.Has("disabled")) {
      config->disabledProcessors.clear();
      for (int64_t ap : t.Ints("disabled", 1, static_cast<int64_t>(config->processorCount) - 1))
        config->disabledProcessors.push_back(static_cast<size_t>(ap));
    }
    if (unit || t.Has("count") || t.Has("disabled")) {
      // Disabled APs past a smaller count are gone with their processors.
      std::erase_if(config->disabledProcessors, [&](size_t ap) { return ap >= config->processorCount; });
      ProcessorRecordsFollowTopology(b);
    }
  }
  if (memory) ReadMemory(*memory, *config);
  if (graphics) {
    if (auto v = graphics->Bool("present")) {
      if (*v && !config->graphicsDevice)
        graphics->Fail("present",
                       "the base board has no graphics device to put back (base the file on a board with one)");
      if (!*v) {
        for (const char* key : {"aperture_base", "aperture_size", "modes"})
          if (graphics->Has(key)) graphics->Fail(key, "the board has no graphics device (present = false)");
        RemoveGraphicsDevice(b);
        layoutChanged = true;
      }
    }
    if (graphics->Has("modes")) ReadDisplayModes(*graphics, b);
    if (auto v = graphics->Address("aperture_size")) {
      if (!PowerOfTwo(*v) || *v < (128ull << 20))
        graphics->Fail("aperture_size", "must be a power of two of at least 128 MiB");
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
      config->largeWindowHob =
          static_cast<uint8_t>(window->Int("data", 0, 0xFF).value_or(config->largeWindowHob.value_or(0)));
  }
  // The earlier phases' MTRRs follow the processors and the aperture unless the file gives them.
  if (layoutChanged) config->mtrrs = DefaultEarlyMtrrs(*config);
  if (mtrrs) {
    config->mtrrs = ReadMtrrTable(*mtrrs, config->mtrrs, *config);
    config->mtrrs.physicalAddressBits = config->physicalAddressBits;
    for (const Table& p : mtrrs->Tables("processor", kMtrrProcessorKeys)) {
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
    if (*v == "processor")
      s.rootPortKind = 2;
    else if (*v == "platform-controller")
      s.rootPortKind = 1;
    else
      t.Fail("root_port", "must be \"processor\" or \"platform-controller\"");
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
  auto chipset = root.Sub("chipset", kChipsetKeys);
  auto console = root.Sub("console", kConsoleKeys);
  auto mailbox = root.Sub("controller_mailbox", kMailboxKeys);
  const bool slots = root.Has("link_controllers");
  if (!chipset && !console && !slots && !mailbox) return;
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
    if (auto v = t.Address("aperture_bar", UINT64_MAX)) c->apertureBar = *v;
    if (auto v = t.Int("aperture_size_code", 0, 0x1F)) c->apertureSizeCode = static_cast<uint8_t>(*v);
    if (const toml::array* a = t.Array("set_memory_attributes_answers")) {
      // The statuses the processor protocol's next SetMemoryAttributes calls return, in order.
      std::vector<EFI_STATUS> answers;
      for (const toml::node& n : *a) {
        const auto status = n.is_string() ? StatusByName(n.as_string()->get(), true) : std::nullopt;
        if (!status)
          t.source().Fail(&n, t.Key("set_memory_attributes_answers"),
                          "every element must be a status name (" + StatusNames(true) + ")");
        answers.push_back(*status);
      }
      c->setMemoryAttributesAnswers = answers;
    }
    for (const Table& m : t.Tables("sideband_function_maps", {"port", "value"})) {
      auto port = m.Int("port", 0x80, 0x85);
      auto value = m.Int("value", 0, 0xFFFFFFFF);
      if (!port || !value) m.Fail(port ? "value" : "port", "missing");
      c->sidebandFunctionMaps[static_cast<uint8_t>(*port)] = static_cast<uint32_t>(*value);
    }
  }
  if (mailbox) {
    // The platform controller's command mailbox misbehaving from the n-th command on, and the
    // register values its read command reports.
    MailboxFault fault = MailboxFault::kNone;
    if (auto v = mailbox->String("fault")) {
      if (*v == "stays-busy")
        fault = MailboxFault::kStaysBusy;
      else if (*v == "reports-error")
        fault = MailboxFault::kReportsError;
      else if (*v != "none")
        mailbox->Fail("fault", "must be \"none\", \"stays-busy\" or \"reports-error\"");
    }
    const auto from = static_cast<size_t>(mailbox->Int("from_command", 1, INT32_MAX).value_or(1));
    if (mailbox->Has("from_command") && fault == MailboxFault::kNone)
      mailbox->Fail("from_command", "a mailbox without a fault has no command to fail from");
    const auto busyReads = mailbox->Int("busy_reads", 0, 1000);
    std::map<uint32_t, uint32_t> registers;
    for (const Table& r : mailbox->Tables("registers", {"offset", "value"})) {
      auto offset = r.Int("offset", 0, 0xFFFF);
      auto value = r.Int("value", 0, 0xFFFFFFFF);
      if (!offset || !value) r.Fail(offset ? "value" : "offset", "missing");
      registers[static_cast<uint32_t>(*offset)] = static_cast<uint32_t>(*value);
    }
    b.steps[Phase::DriverEntry].push_back([fault, from, busyReads, registers](Platform& p) {
      ControllerMailbox* m = ControllerMailboxOf(p.GetMachine());
      if (m == nullptr) return;
      if (fault != MailboxFault::kNone) m->SetFault(fault, from);
      if (busyReads) m->SetBusyReads(static_cast<unsigned>(*busyReads));
      for (const auto& [offset, value] : registers) m->SetRegister(offset, value);
    });
  }
  if (console) {
    if (auto v = console->String("keys")) {
      std::vector<ScriptedKey> keys;
      std::string problem;
      if (!ParseKeyScript(*v, &keys, &problem)) console->Fail("keys", problem);
      c->keys = keys;
    }
    if (auto v = console->Bool("input")) c->consoleInput = *v;
    if (auto v = console->Bool("output")) c->consoleOutput = *v;
  }
  if (slots) {
    std::vector<LinkControllerSlot> list;
    for (const Table& t : root.Tables("link_controllers", kLinkControllerKeys)) list.push_back(ReadSlot(t));
    if (list.size() > 2) root.Fail("link_controllers", "the discrete-controller HOB has two entries");
    c->linkControllers = list;
  }
}

void ReadPcds(const Table& root, Board& b) {
  for (const Table& t : root.Tables("pcds", kPcdKeys)) {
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

// Accepts attributes as a raw number or as an array of short names whose bits are combined; ["NV",
// "BS"] gives 1 | 2 = 3. The fallback applies only when the key is absent. An empty array gives 0,
// which ReadVariables then refuses for lacking BS.
UINT32 ReadAttributes(const Table& t, const char* key, UINT32 fallback) {
  const toml::node* n = t.Node(key);
  if (n == nullptr) return fallback;
  if (n->is_integer()) return static_cast<UINT32>(*t.Int(key, 0, 0xFFFFFFFF));
  UINT32 attributes = 0;
  const toml::array* a = t.Array(key);
  for (const toml::node& e : *a) {
    const std::string* s = e.is_string() ? &e.as_string()->get() : nullptr;
    // Stays null for non-string elements as well as unknown names, so one check covers both.
    const AttributeName* found = nullptr;
    for (const AttributeName& k : kAttributes)
      if (s != nullptr && *s == k.name) found = &k;
    if (found == nullptr) t.source().Fail(&e, t.Key(key), "every element must be one of NV, BS, RT, HR, AW, AT, AP");
    attributes |= found->bit;
  }
  return attributes;
}

void ReadVariables(const Table& root, Board& b) {
  for (const Table& t : root.Tables("variables", kVariableKeys)) {
    auto name = t.String("name");
    if (!name || name->empty()) t.Fail("name", "missing");
    const EFI_GUID guid = t.Guid("guid").value_or(published::EFI_GLOBAL_VARIABLE);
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
    b.setup.push_back(FirstBootStep([name16, guid, attributes, data](Platform& p) {
      p.GetCore().Variables().Put(name16, guid, attributes, data);
    }));
  }
}

void ReadSetupBytes(const Table& root, Board& b) {
  for (const Table& t : root.Tables("setup_bytes", kSetupByteKeys)) {
    const std::string variable = t.String("variable").value_or("Setup");
    size_t size = 0;
    EFI_GUID guid{};
    if (variable == "Setup")
      size = kBoardSetupSize, guid = kBoardSetupGuid;
    else if (variable == "SaSetup")
      size = kBoardSaSetupSize, guid = kBoardSaSetupGuid;
    else
      t.Fail("variable", "must be \"Setup\" or \"SaSetup\"");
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
  for (const Table& t : root.Tables("hobs", kHobKeys)) {
    auto guid = t.Guid("guid");
    if (!guid) t.Fail("guid", "missing");
    std::vector<uint8_t> data = t.OneOf({"hex", "file"}) == 0
                                    ? *t.Hex("hex")
                                    : t.source().ReadFile(t.Node("file"), t.Key("file"), *t.String("file"));
    if (data.size() > 0xFFF0) t.Fail("hex", "a HOB holds at most 65520 bytes");
    b.hobs.push_back([g = *guid, data](HobListBuilder& hobs) { hobs.AddGuid(g, data.data(), data.size()); });
  }
}

void ReadProtocolsRemoved(const Table& root, Board& b) {
  for (const Table& t : root.Tables("remove_protocols", kRemoveProtocolKeys)) {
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

// One kind of fault a file can inject: the keys it takes besides "kind", and what it arms at
// driver entry.
struct FaultKind {
  // The text that "kind" must match exactly in the file.
  const char* name;
  // Keys listed here are merely permitted; whether one is required is decided by the read
  // function.
  std::vector<const char*> keys;
  // Called while the file is read: it validates the entry and returns the step that arms the fault
  // later. The step holds plain values and no reference to the table, which does not live that
  // long.
  std::function<PlatformStep(const Table&)> read;
};

const std::vector<FaultKind>& FaultKinds() {
  auto k = [](const Table& t) {
    auto v = t.Int("k", 1, INT32_MAX);
    if (!v) t.Fail("k", "missing");
    return static_cast<UINT64>(*v);
  };
  auto status = [](const Table& t) { return t.Status("status").value_or(EFI_DEVICE_ERROR); };
  auto mode = [](const Table& t) {
    auto v = t.Int("mode", 0, 0xFFFF);
    if (!v) t.Fail("mode", "missing");
    return static_cast<uint32_t>(*v);
  };
  static const std::vector<FaultKind> kinds = {
      {"allocation",
       {"k"},
       [k](const Table& t) -> PlatformStep {
         const UINT64 n = k(t);
         return [n](Platform& p) { p.GetCore().FailAllocation(n); };
       }},
      {"allocations-from",
       {"k"},
       [k](const Table& t) -> PlatformStep {
         const UINT64 n = k(t);
         return [n](Platform& p) { p.GetCore().FailAllocationsFrom(n); };
       }},
      {"variable-write",
       {"k", "status"},
       [k, status](const Table& t) -> PlatformStep {
         const UINT64 n = k(t);
         const EFI_STATUS s = status(t);
         return [n, s](Platform& p) { p.GetCore().Variables().FailSet(n, s); };
       }},
      // Every GetVariable of one variable fails: an unreadable store.
      {"variable-read",
       {"name", "guid", "status"},
       [status](const Table& t) -> PlatformStep {
         auto name = t.String("name");
         if (!name || name->empty()) t.Fail("name", "missing");
         const std::u16string name16 = Utf16(*name);
         const EFI_GUID guid = t.Guid("guid").value_or(published::EFI_GLOBAL_VARIABLE);
         const EFI_STATUS s = status(t);
         return [name16, guid, s](Platform& p) { p.GetCore().Variables().FailGet(name16, guid, s); };
       }},
      {"pcd-set",
       {"status"},
       [status](const Table& t) -> PlatformStep {
         const EFI_STATUS s = status(t);
         return [s](Platform& p) { p.Pcd().FailNextSet(s); };
       }},
      // The next write of the S3 boot script is refused.
      {"s3-write",
       {"status"},
       [status](const Table& t) -> PlatformStep {
         const EFI_STATUS s = status(t);
         return [s](Platform& p) {
           if (ChipsetComponents* parts = ChipsetPartsOf(p)) parts->saveState.FailNextWrite(s);
         };
       }},
      // The next `count` key reads of the console input fail.
      {"console-read",
       {"count"},
       [](const Table& t) -> PlatformStep {
         const auto n = static_cast<size_t>(t.Int("count", 1, 1'000'000).value_or(1));
         return [n](Platform& p) {
           if (ConsoleInput* in = ConsoleInputOf(p)) in->FailNextReads(n);
         };
       }},
      {"graphics-set-mode",
       {"mode"},
       [mode](const Table& t) -> PlatformStep {
         const uint32_t m = mode(t);
         return [m](Platform& p) {
           if (GraphicsOutput* g = ConsoleGraphicsOutput(p.GetCore())) g->FailSetMode(m);
         };
       }},
      {"graphics-query-mode",
       {"mode"},
       [mode](const Table& t) -> PlatformStep {
         const uint32_t m = mode(t);
         return [m](Platform& p) {
           if (GraphicsOutput* g = ConsoleGraphicsOutput(p.GetCore())) g->FailQueryMode(m);
         };
       }},
      {"text-set-mode",
       {"mode"},
       [mode](const Table& t) -> PlatformStep {
         const uint32_t m = mode(t);
         return [m](Platform& p) {
           if (TextOutput* text = ConsoleTextOutput(p.GetCore())) text->FailSetMode(m);
         };
       }},
      {"text-set-attribute",
       {},
       [](const Table&) -> PlatformStep {
         return [](Platform& p) {
           if (TextOutput* text = ConsoleTextOutput(p.GetCore())) text->FailSetAttribute(true);
         };
       }},
  };
  return kinds;
}

void ReadFaults(const Table& root, Board& b) {
  for (const Table& t : root.Tables("faults", kFaultKeys)) {
    auto kind = t.String("kind");
    if (!kind) t.Fail("kind", "missing");
    const FaultKind* found = nullptr;
    std::string names;
    for (const FaultKind& f : FaultKinds()) {
      names += std::string(names.empty() ? "\"" : ", \"") + f.name + "\"";
      if (*kind == f.name) found = &f;
    }
    if (found == nullptr) t.Fail("kind", "must be one of " + names);
    // A key another kind takes is a mistake in this one.
    for (const char* key : {"k", "status", "name", "guid", "mode", "count"})
      if (t.Has(key) &&
          std::none_of(found->keys.begin(), found->keys.end(), [&](const char* k) { return std::strcmp(k, key) == 0; }))
        t.Fail(key, "a \"" + *kind + "\" fault takes no " + key);
    b.steps[Phase::DriverEntry].push_back(found->read(t));
  }
}

// The variable store's sizes.
void ReadVariableStore(const Table& root, Board& b) {
  auto t = root.Sub("variable_store", kVariableStoreKeys);
  if (!t) return;
  const auto capacity = t->Int("capacity", 0, 64 << 20);
  const auto volatileCapacity = t->Int("volatile_capacity", 0, 64 << 20);
  const auto hardwareErrorCapacity = t->Int("hardware_error_capacity", 0, 64 << 20);
  const auto maxSize = t->Int("max_variable_size", 0, 64 << 20);
  const auto maxHardwareErrorSize = t->Int("max_hardware_error_variable_size", 0, 64 << 20);
  b.setup.push_back([=](Platform& p) {
    VariableStore& vars = p.GetCore().Variables();
    if (capacity) vars.SetCapacity(static_cast<UINT64>(*capacity));
    if (volatileCapacity) vars.SetVolatileCapacity(static_cast<UINT64>(*volatileCapacity));
    if (hardwareErrorCapacity) vars.SetHardwareErrorCapacity(static_cast<UINT64>(*hardwareErrorCapacity));
    if (maxSize) vars.SetMaxVariableSize(static_cast<UINT64>(*maxSize));
    if (maxHardwareErrorSize) vars.SetMaxHardwareErrorVariableSize(static_cast<UINT64>(*maxHardwareErrorSize));
  });
}

// Why `data` is no sequence of signature lists (each a 28-byte header, a signature header and
// whole signatures of at least an owner GUID, the lists ending at the end of the data); empty
// when it is one.
std::string SignatureListProblem(const std::vector<uint8_t>& data) {
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
  };
  constexpr size_t kHeader = 28;  // SignatureType, SignatureListSize, SignatureHeaderSize, SignatureSize
  constexpr size_t kOwner = 16;   // every signature starts with its owner's GUID
  for (size_t at = 0; at < data.size();) {
    const std::string where = "the list at byte " + std::to_string(at);
    if (data.size() - at < kHeader) return where + " is shorter than its 28-byte header";
    const uint64_t listSize = u32(at + 16), headerSize = u32(at + 20), signatureSize = u32(at + 24);
    if (listSize < kHeader + headerSize) return where + " is smaller than its headers";
    if (listSize > data.size() - at) return where + " runs past the end of the file";
    if (signatureSize < kOwner) return where + " has signatures of " + std::to_string(signatureSize) + " bytes";
    if ((listSize - kHeader - headerSize) % signatureSize != 0)
      return where + " holds no whole number of " + std::to_string(signatureSize) + "-byte signatures";
    at += listSize;
  }
  return "";
}

void ReadSecureBoot(const Table& root, Board& b) {
  auto t = root.Sub("secure_boot", kSecureBootKeys);
  if (!t) return;
  ReadSecureBootMode(*t, b);
  constexpr UINT32 kAuthenticated = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  static const struct {
    const char* key;
    const char16_t* name;
    bool global;
  } kDatabases[] = {
      {"pk", u"PK", true}, {"kek", u"KEK", true}, {"db", u"db", false}, {"dbx", u"dbx", false}, {"dbt", u"dbt", false}};
  for (const auto& d : kDatabases) {
    auto file = t->String(d.key);
    if (!file) continue;
    std::string error;
    const std::optional<std::vector<uint8_t>> lists =
        SecureBootKeyFileLists(*file, t->source().ReadFile(t->Node(d.key), t->Key(d.key), *file), &error);
    if (!lists) t->Fail(d.key, error);
    const std::vector<uint8_t> data = *lists;
    // Put as it is: a damaged database is what some boards are for.
    if (const std::string problem = SignatureListProblem(data); !problem.empty())
      t->source().Warn(t->Node(d.key), t->Key(d.key),
                       "\"" + t->source().PathOf(*file) + "\" is no signature list: " + problem);
    const std::u16string name = d.name;
    const EFI_GUID guid = d.global ? published::EFI_GLOBAL_VARIABLE : published::EFI_IMAGE_SECURITY_DATABASE_GUID;
    b.setup.push_back(FirstBootStep(
        [name, guid, data](Platform& p) { p.GetCore().Variables().Put(name, guid, kAuthenticated, data); }));
  }
}

void ReadProvisioning(const Table& root, Board& b) {
  auto t = root.Sub("provisioning", kProvisioningKeys);
  if (!t) return;
  ProvisioningBoardConfig* c = ProvisioningConfig(b);
  if (c == nullptr) root.Fail("base", "the base board has no provisioning side to change");
  if (auto v = t->Bool("policy")) c->policy = *v;
  if (auto v = t->Int("policy_flags", 0, 0xFF)) c->policyFlags = static_cast<uint8_t>(*v);
  if (t->Has("policy_flags") && !c->policy) t->Fail("policy_flags", "the board has no policy to hold them");
  if (auto v = t->Bool("caller")) c->caller = *v;
  if (auto r = t->Sub("request", kRequestKeys)) {
    if (!c->caller) t->Fail("request", "the board has no caller to make the request");
    if (auto v = r->Int("enable", 0, 0xFFFFFFFF)) c->request.enable = static_cast<UINT32>(*v);
    if (auto v = r->Int("flags", 0, 0xFF)) c->request.flags = static_cast<UINT8>(*v);
    if (auto v = r->Int("value", 0, 0xFF)) c->request.value = static_cast<UINT8>(*v);
  }
}

// ---- What the printer writes back as the files gave it ----

void MakeInline(toml::node& n) {
  if (toml::table* t = n.as_table()) {
    t->is_inline(true);
    for (auto&& [key, value] : *t) MakeInline(value);
  } else if (toml::array* a = n.as_array()) {
    for (toml::node& e : *a) MakeInline(e);
  }
}

// A value as TOML writes it, tables inline.
std::string TomlValue(const toml::node& node) {
  toml::table t;
  t.insert("v", node);
  MakeInline(*t.get("v"));
  std::ostringstream out;
  out << toml::toml_formatter{t};
  std::string text = out.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.substr(text.find('=') + 2);
}

// Keys that name a file beside the board file: written back as absolute paths, so that the
// printed board reads the same files wherever it is put.
bool NamesFile(const std::string& key) {
  for (const char* k : {"file", "esp", "option_rom", "pk", "kek", "db", "dbx", "dbt"})
    if (key == k) return true;
  return false;
}

Board::GivenTable Given(const Source& source, const std::string& section, bool entry, const toml::table& table,
                        KeyList only = {}) {
  Board::GivenTable given{section, entry, {}};
  for (auto&& [k, node] : table) {
    const std::string key(k.str());
    if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const char* o) { return key == o; })) continue;
    if (NamesFile(key) && node.is_string()) {
      const std::filesystem::path path = std::filesystem::absolute(source.PathOf(node.as_string()->get()));
      given.lines.emplace_back(key, TomlValue(toml::value<std::string>(path.lexically_normal().string())));
    } else {
      given.lines.emplace_back(key, TomlValue(node));
    }
  }
  return given;
}

// The sections whose steps hold no data to print from, as this file gave them (after its bases').
void RecordGiven(const Table& root, Board& b) {
  const toml::table& doc = root.table();
  const Source& source = root.source();
  if (root.Bool("replace_images").value_or(false)) {
    std::erase_if(b.givenTables, [](const Board::GivenTable& g) { return g.section == "images"; });
    b.givenTables.push_back({"replace_images", false, {{"replace_images", "true"}}});
  }
  for (const char* section : {"pcds", "variables", "setup_bytes", "hobs", "remove_protocols", "faults", "pci_functions",
                              "volumes", "pci_io_devices", "images", "block_devices", "boot_options"})
    if (const toml::array* a = doc[section].as_array())
      for (const toml::node& e : *a) b.givenTables.push_back(Given(source, section, true, *e.as_table()));
  for (const char* section : {"variable_store", "controller_mailbox", "admission", "boot_manager"})
    if (const toml::table* t = doc[section].as_table()) b.givenTables.push_back(Given(source, section, false, *t));
  if (const toml::table* t = doc["secure_boot"].as_table())
    b.givenTables.push_back(Given(source, "secure_boot", false, *t, kSecureBootDatabaseKeys));
  if (const toml::array* a = doc["tpm"]["measurements"].as_array())
    for (const toml::node& e : *a) b.givenTables.push_back(Given(source, "tpm.measurements", true, *e.as_table()));
}

constexpr const char* kCaptureKeys[] = {"dir"};

// [capture] dir: the capture directory a board taken from a machine names, relative to the file.
void ReadCapture(const Table& root, Board& b) {
  auto t = root.Sub("capture", kCaptureKeys);
  if (!t) return;
  auto dir = t->String("dir");
  if (!dir || dir->empty()) t->Fail("dir", "missing: the directory `bootsim capture` wrote");
  const std::string path = t->source().PathOf(*dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) t->Fail("dir", "\"" + path + "\" is no directory");
  b.captureDirectory = std::filesystem::path(path).lexically_normal().string();
  if (b.captureDirectory.size() > 1 && b.captureDirectory.back() == '/') b.captureDirectory.pop_back();
}

Board ReadBoardFile(const std::string& path, std::vector<std::string> bases);

// The file as the cycle check compares it: one name for every way of writing its path.
std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

Board BaseBoard(const Table& root, const Source& source) {
  // Said at the file's first line, where the key belongs.
  if (!root.Has("base"))
    source.warnings.push_back(
        BoardFileNote{source.file, 1, "base", "no base: the file changes the default board (say base = \"default\")"});
  const std::string base = root.String("base").value_or("default");
  if (base == "default" || base == "audit") {
    Board b = base == "default" ? DefaultBoard() : AuditBoard();
    b.baseBoard = base;
    return b;
  }
  if (base.find('/') != std::string::npos || base.empty())
    root.Fail("base", "must be \"default\", \"audit\" or the name of a board file beside this one");
  const std::string file = source.directory + "/" + base + ".toml";
  std::vector<std::string> bases = source.bases;
  bases.push_back(CanonicalPath(source.file));
  if (std::find(bases.begin(), bases.end(), CanonicalPath(file)) != bases.end()) {
    std::string cycle;
    const auto first = std::find(bases.begin(), bases.end(), CanonicalPath(file));
    for (auto it = first; it != bases.end(); ++it) cycle += std::filesystem::path(*it).filename().string() + " -> ";
    root.Fail("base", "a cycle of bases: " + cycle + std::filesystem::path(file).filename().string());
  }
  if (bases.size() > static_cast<size_t>(kMaxBaseDepth))
    root.Fail("base", "bases nested deeper than " + std::to_string(kMaxBaseDepth));
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) root.Fail("base", "\"" + file + "\" is a directory");
  std::ifstream probe(file);
  if (!probe) root.Fail("base", "no board \"" + base + "\" (no file " + file + ")");
  return ReadBoardFile(file, bases);
}

Board ReadBoardFile(const std::string& path, std::vector<std::string> bases) {
  Source source;
  source.file = path;
  const size_t slash = path.rfind('/');
  source.directory = slash == std::string::npos ? "." : path.substr(0, slash);
  source.bases = std::move(bases);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw Refusal{BoardFileError{path, 0, "", "is a directory, not a board file"}};
  toml::table document;
  try {
    document = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    const bool unreadable = e.source().begin.line == 0;
    throw Refusal{BoardFileError{path, static_cast<int>(e.source().begin.line), "",
                                 unreadable ? "cannot read the file" : std::string(e.description())}};
  }
  const Table root(source, document, "", kRootKeys);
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
  ReadVariableStore(root, b);
  ReadFaults(root, b);
  ReadSecureBoot(root, b);
  ReadProvisioning(root, b);
  ReadFirmwareTables(root, b);
  ReadPciFunctions(root, b);
  ReadVolumesAndImages(root, b);
  ReadBlockDevicesAndAdmission(root, b);
  ReadCapture(root, b);
  ReadBootManager(root, b);
  b.warnings.insert(b.warnings.end(), source.warnings.begin(), source.warnings.end());
  ReadRules(root, b);
  ReadExpectations(root, b);
  RecordGiven(root, b);
  ReadOs(root, b);
  return b;
}

}  // namespace

namespace board_file {

namespace {

std::string MtrrList(const std::array<uint64_t, 11>& fixed) {
  std::vector<std::string> values;
  for (uint64_t v : fixed) values.push_back(Hex(v, 16));
  return List(values);
}

std::string VariableMtrrs(const MtrrRegisters& r) {
  size_t used = r.variable.size();
  while (used > 0 && r.variable[used - 1].first == 0 && r.variable[used - 1].second == 0) --used;
  std::vector<std::string> pairs;
  for (size_t i = 0; i < used; ++i)
    pairs.push_back("{ base_msr = " + Hex(r.variable[i].first) + ", mask_msr = " + Hex(r.variable[i].second) + " }");
  return List(pairs);
}

void PrintMtrrs(Section& s, const MtrrRegisters& r) {
  s.Set("default_type", Hex(r.defaultType),
        "MSR 0x2FF: bit 11 enables the MTRRs, bit 10 the fixed ones, bits 0-7 the default type");
  s.Set("fixed", MtrrList(r.fixed), "0x250, 0x258, 0x259, 0x268-0x26F: a type byte per range");
  s.Set("variable", VariableMtrrs(r), "PHYSBASE/PHYSMASK pairs; the rest of VCNT clear");
}

}  // namespace

// [core] and the CMOS bytes.
void PrintCoreAndCmos(Printer& printer, Board& b) {
  {
    Section s(printer, "[core]", "core", kCoreKeys,
              "What the core provides, and the driver modules it enters, in order.");
    s.Set("system_table_revision", Hex(b.systemTableRevision), "(major << 16) | minor");
    s.Set("hob_list", Bool(b.hobList));
    s.Set("dxe_services_table", Bool(b.dxeServicesTable));
    s.Set("pcd_protocols", Bool(b.pcdProtocols));
    s.Set("pm_timer_settled_hob", Bool(b.pmTimerSettledHob));
    s.Set("trace_enable", Hex(b.traceEnable, 2), "the trace enable byte at 0xFE1000E8");
    s.Set("drivers", StringList(b.drivers));
  }
  if (b.cmos.empty()) NoEntries(printer, "[[cmos]]", kCmosKeys, "CMOS bytes at power-on beyond their reset values.");
  bool first = true;
  for (const auto& [index, value] : b.cmos) {
    Section s(printer, "[[cmos]]", "cmos", kCmosKeys, first ? "CMOS bytes at power-on beyond their reset values." : "");
    first = false;
    s.Set("index", Hex(index, 2));
    s.Set("value", Hex(value, 2));
  }
}

// [processors], [mtrrs], [memory], [graphics] and [large_window_hob]: the MTRR area's board.
void PrintProcessorsAndMemory(Printer& printer, Board& b) {
  MtrrBoardConfig* c = MtrrConfig(b);
  if (c != nullptr) {
    {
      Section s(printer, "[processors]", "processors", kProcessorKeys,
                "The processors: " + std::to_string(c->processorCount) + " logical processors, " +
                    std::to_string(c->topology.coresPerPackage) + " cores per package, " +
                    std::to_string(c->topology.threadsPerCore) + " threads per core.");
      // The unit, where the count is made of it; a count given alone is not.
      const size_t packages = PackageCount(*c);
      if (packages * c->topology.coresPerPackage * c->topology.threadsPerCore == c->processorCount) {
        s.Set("packages", Dec(static_cast<int64_t>(packages)), "processor packages (sockets)");
        s.Set("cores_per_package", Dec(c->topology.coresPerPackage));
        s.Set("threads_per_core", Dec(c->topology.threadsPerCore));
      } else {
        for (const char* key : {"packages", "cores_per_package", "threads_per_core"})
          s.Skip(key, "the count is given alone, not as packages of cores of threads");
      }
      s.Set("count", Dec(static_cast<int64_t>(c->processorCount)), "logical processors, APIC ids 0 to count - 1");
      std::vector<std::string> disabled;
      for (size_t ap : c->disabledProcessors) disabled.push_back(Dec(static_cast<int64_t>(ap)));
      s.Set("disabled", List(disabled), "APs the MP services report disabled");
      s.Set("variable_mtrr_count", Dec(c->variableMtrrCount), "VCNT");
      s.Set("address_bits", Dec(c->physicalAddressBits), "physical address width");
      s.Set("mp_services", Bool(c->mpServices));
    }
    {
      Section s(printer, "[mtrrs]", "mtrrs", kMtrrKeys, "The MTRRs the earlier phases leave on every processor.");
      PrintMtrrs(s, c->mtrrs);
      s.Elsewhere("processor");
    }
    for (const auto& [index, r] : c->processorMtrrs) {
      Section s(printer, "[[mtrrs.processor]]", "mtrrs.processor", kMtrrProcessorKeys,
                "A processor whose MTRRs differ.");
      s.Set("index", Dec(static_cast<int64_t>(index)));
      PrintMtrrs(s, r);
    }
    {
      const uint64_t gib = 1ull << 30;
      const uint64_t above = c->topOfUpperMemory > 4 * gib ? c->topOfUpperMemory - 4 * gib : 0;
      Section s(printer, "[memory]", "memory", kMemoryKeys,
                "The host bridge's top of upper usable DRAM: " + std::to_string(above / gib) +
                    (above % gib ? "+" : "") + " GiB of DRAM above 4 GiB.");
      const MemoryLayout& m = c->memory;
      auto ranges = [](const std::vector<MemoryRange>& list) {
        std::vector<std::string> out;
        for (const MemoryRange& r : list)
          out.push_back("{ base = " + Quote(SizeName(r.base)) + ", length = " + Quote(SizeName(r.length)) + " }");
        return List(out);
      };
      s.Set("dram", Quote(SizeName(m.dram)), "installed DRAM");
      s.Set("top_of_lower", Quote(SizeName(m.topOfLower)), "the DRAM below 4 GiB ends here; the rest is above 4 GiB");
      s.Set("dimms", Dec(m.dimms), "the DRAM split evenly over them");
      s.Set("holes", ranges(m.holes), "addresses with no DRAM decoded");
      s.Set("reserved", ranges(m.reserved), "DRAM the firmware keeps");
      s.Set("top_of_upper", Hex(c->topOfUpperMemory));
      s.Set("top_of_upper_locked", Bool(c->topOfUpperMemoryLocked));
    }
    {
      Section s(printer, "[graphics]", "graphics", kGraphicsKeys, "The graphics device at 0:2.0 and its aperture BAR.");
      s.Set("present", Bool(c->graphicsDevice));
      if (c->graphicsDevice) {
        s.Set("aperture_base", Hex(c->apertureBase));
        s.Set("aperture_size", Hex(c->apertureSize));
      } else {
        s.Skip("aperture_base", "no graphics device");
        s.Skip("aperture_size", "no graphics device");
      }
      const ProvisioningBoardConfig* console = ProvisioningConfig(b);
      if (console != nullptr && console->graphicsConsole) {
        std::vector<std::string> modes;
        for (const GraphicsResolution& m : console->displayModes)
          modes.push_back("{ width = " + Dec(m.width) + ", height = " + Dec(m.height) + " }");
        s.Set("modes", List(modes), "the graphics console's display modes, mode 0 first");
      } else {
        s.Skip("modes", "no graphics console");
      }
    }
    {
      Section s(printer, "[large_window_hob]", "large_window_hob", kLargeWindowKeys,
                "The large-window HOB: data byte 0 = 1 asks for [256 GiB, 512 GiB) uncached.");
      s.Set("present", Bool(c->largeWindowHob.has_value()));
      if (c->largeWindowHob)
        s.Set("data", Hex(*c->largeWindowHob, 2));
      else
        s.Skip("data", "no HOB");
    }
  } else {
    NoEntries(printer, "[processors], [mtrrs], [memory], [graphics], [large_window_hob]", {},
              "The base board has no processors.");
  }
}

// [chipset], the mailbox, the link controllers and [console].
void PrintChipsetAndConsole(Printer& printer, Board& b) {
  ChipsetBoardConfig* chipset = ChipsetConfig(b);
  if (chipset == nullptr) {
    NoEntries(printer, "[chipset], [console], [[link_controllers]]", {}, "The base board has no chipset.");
    PrintGiven(printer, b, "controller_mailbox", kMailboxKeys, "The platform controller's command mailbox.", false);
    return;
  }
  {
    const ChipsetBoardConfig& k = *chipset;
    Section s(printer, "[chipset]", "chipset", kChipsetKeys, "The chipset.");
    s.Set("memory_population_invalid", Bool(k.invalidMemoryPopulation), "PCD 502");
    s.Set("pci_enumeration_complete", Bool(k.pciEnumerationComplete));
    s.Set("cpu_arch_protocol", Bool(k.cpuArchProtocol));
    s.Set("smi_enable", Hex(k.smiEnable, 8));
    if (k.dmaProtection)
      s.Set("dma_protection", Hex(*k.dmaProtection, 2), "\"SaSetup\" byte 125");
    else
      s.Skip("dma_protection", "\"SaSetup\" byte 125 as the variable holds it");
    if (k.processorSignature)
      s.Set("processor_signature", Hex(*k.processorSignature, 8));
    else
      s.Skip("processor_signature", "the board's own (CPUID leaf 1 EAX)");
    if (k.hostBridgeDeviceId)
      s.Set("host_bridge_device_id", Hex(*k.hostBridgeDeviceId, 4));
    else
      s.Skip("host_bridge_device_id", "the board's own");
    if (k.platformControllerDeviceId)
      s.Set("platform_controller_device_id", Hex(*k.platformControllerDeviceId, 4));
    else
      s.Skip("platform_controller_device_id", "smbios.lan.platform_controller_device_id");
    if (k.discreteControllerHob)
      s.Set("discrete_controller_hob", HexBytes(*k.discreteControllerHob));
    else
      s.Skip("discrete_controller_hob", "built from [[link_controllers]]");
    if (k.apertureBar)
      s.Set("aperture_bar", Hex(*k.apertureBar));
    else
      s.Skip("aperture_bar", "the aperture of [graphics]");
    if (k.apertureSizeCode)
      s.Set("aperture_size_code", Hex(*k.apertureSizeCode, 2));
    else
      s.Skip("aperture_size_code", "the aperture's size in 128 MiB units, less one");
    std::vector<std::string> answers;
    for (EFI_STATUS a : k.setMemoryAttributesAnswers) answers.push_back(StatusValue(a));
    s.Set("set_memory_attributes_answers", List(answers));
    std::vector<std::string> maps;
    for (const auto& [port, value] : k.sidebandFunctionMaps)
      maps.push_back("{ port = " + Hex(port, 2) + ", value = " + Hex(value, 4) + " }");
    s.Set("sideband_function_maps", List(maps), "default 0x3210, then 0x7654");
  }
  PrintGiven(printer, b, "controller_mailbox", kMailboxKeys, "The platform controller's command mailbox.", false);
  if (chipset->linkControllers.empty()) {
    printer.Root("link_controllers", "[]", "No discrete link controllers (no discrete-controller HOB).");
  } else {
    for (const LinkControllerSlot& slot : chipset->linkControllers) {
      Section s(printer, "[[link_controllers]]", "link_controllers", kLinkControllerKeys,
                "A discrete link controller.");
      if (slot.rootPortKind == 2 || slot.rootPortKind == 1)
        s.Set("root_port", Quote(slot.rootPortKind == 2 ? "processor" : "platform-controller"));
      else
        s.Skip("root_port", "kind " + std::to_string(slot.rootPortKind) + " cannot be written");
      s.Set("root_port_number", Dec(slot.rootPortNumber));
      s.Set("hob_enable", Hex(slot.hobEnable, 2));
      s.Set("fitted", Bool(slot.fitted));
      s.Set("device_id", Hex(slot.deviceId, 4));
      s.Set("security_level", Dec(slot.securityLevel));
      s.Set("never_answers", Bool(slot.neverAnswers));
      s.Set("mailbox_all_ones", Bool(slot.mailboxAllOnes));
      s.Set("start_delay_us", Dec(static_cast<int64_t>(slot.startDelayMicroseconds)));
      s.Set("secondary_bus", Dec(slot.secondaryBus));
      s.Set("subordinate_bus", Dec(slot.subordinateBus));
      s.Set("link_disabled", Bool(slot.linkDisabled));
      s.Set("never_trains", Bool(slot.neverTrains));
    }
  }
  {
    Section s(printer, "[console]", "console", kConsoleKeys,
              "The console: the keys the user types, and whether the consoles are there.");
    s.Set("keys", Quote(KeyScriptText(chipset->keys)));
    s.Set("input", Bool(chipset->consoleInput));
    s.Set("output", Bool(chipset->consoleOutput));
  }
}

void PrintCoreToConsole(Printer& printer, Board& b) {
  PrintCoreAndCmos(printer, b);
  PrintProcessorsAndMemory(printer, b);
  PrintChipsetAndConsole(printer, b);
}

void PrintStepSections(Printer& printer, Board& b) {
  PrintGiven(printer, b, "pcds", kPcdKeys, "PCD values.", true);
  PrintGiven(printer, b, "variables", kVariableKeys, "Variables put on the first boot.", true);
  PrintGiven(printer, b, "setup_bytes", kSetupByteKeys, "Setup bytes by offset.", true);
  PrintGiven(printer, b, "hobs", kHobKeys, "GUID HOBs, raw.", true);
  PrintGiven(printer, b, "remove_protocols", kRemoveProtocolKeys, "Protocols uninstalled at the start of a phase.",
             true);
  PrintGiven(printer, b, "faults", kFaultKeys, "Faults armed at driver entry.", true);
  PrintGiven(printer, b, "variable_store", kVariableStoreKeys, "The variable store's sizes.", false);
}

void PrintSecureBootAndProvisioning(Printer& printer, Board& b) {
  {
    Section s(printer, "[secure_boot]", "secure_boot", kSecureBootKeys,
              "Secure Boot: the mode variables, and databases from files (the base board's own are in code).");
    PrintSecureBootMode(s, b);
    std::vector<std::pair<std::string, std::string>> databases;
    for (const Board::GivenTable& g : b.givenTables)
      if (g.section == "secure_boot")
        for (const auto& line : g.lines) {
          auto it =
              std::find_if(databases.begin(), databases.end(), [&](const auto& d) { return d.first == line.first; });
          if (it != databases.end())
            it->second = line.second;
          else
            databases.push_back(line);
        }
    for (const char* key : kSecureBootDatabaseKeys) {
      auto it = std::find_if(databases.begin(), databases.end(), [&](const auto& d) { return d.first == key; });
      if (it != databases.end())
        s.Set(key, it->second);
      else
        s.Skip(key, "none from a file (the base board's own, if any, are in code)");
    }
  }
  ProvisioningBoardConfig* c = ProvisioningConfig(b);
  if (c == nullptr) {
    NoEntries(printer, "[provisioning]", kProvisioningKeys, "The base board has no provisioning side.");
    return;
  }
  Section s(printer, "[provisioning]", "provisioning", kProvisioningKeys,
            "The provisioning policy protocol, and the outside caller that requests a provisioning boot.");
  s.Set("policy", Bool(c->policy));
  if (c->policy)
    s.Set("policy_flags", Hex(c->policyFlags, 2), "byte 7 of the policy block");
  else
    s.Skip("policy_flags", "no policy to hold them");
  s.Set("caller", Bool(c->caller));
  if (c->caller)
    s.Set("request", "{ enable = " + Dec(c->request.enable) + ", flags = " + Hex(c->request.flags, 2) +
                         ", value = " + Hex(c->request.value, 2) + " }");
  else
    s.Skip("request", "no caller to make it");
}

}  // namespace board_file

std::string PrintBoardFile(Board board, std::vector<std::string>* unprinted) {
  using namespace board_file;
  Printer printer;
  printer.Head("Board \"" + board.name +
               "\" as bootsim reads it, its base included: written by\n"
               "`bootsim --print-board " +
               board.name +
               "`. Every key of boards/README.md is here with its value,\n"
               "or a comment says why not; read back, this file boots the same board. The sections\n"
               "written back as the board files gave them (variables, PCDs, faults, devices, images ...)\n"
               "hold only what those files gave: the base board's own are in code (platform/boards/).");
  {
    Section root(printer, "", "", kRootKeys);
    printer.Root("description", Quote(board.description));
    printer.Root("base", Quote(board.baseBoard), "the board in code this one starts from");
    root.Elsewhere("description");
    root.Elsewhere("base");
    PrintCoreToConsole(printer, board);
    PrintStepSections(printer, board);
    PrintRules(printer, board);
    PrintSecureBootAndProvisioning(printer, board);
    PrintFirmwareTables(printer, board);
    PrintDevices(printer, board);
    PrintBootManager(printer, board);
    PrintOs(printer, board);
    if (board.captureDirectory.empty()) {
      NoEntries(printer, "[capture]", kCaptureKeys, "The capture of a real machine this board was taken from.");
    } else {
      Section s(printer, "[capture]", "capture", kCaptureKeys,
                "The capture of a real machine this board was taken from.");
      s.Set("dir", Quote(board.captureDirectory));
    }
    PrintExpectations(printer, board);
    // The root's tables and keys the printers above print, one each.
    for (const char* key : kRootKeys)
      if (std::strcmp(key, "description") != 0 && std::strcmp(key, "base") != 0) root.Elsewhere(key);
  }
  if (unprinted != nullptr) *unprinted = printer.Unprinted();
  return printer.Text();
}

bool LoadBoardFile(const std::string& path, Board* board, BoardFileError* error) {
  try {
    Board b = ReadBoardFile(path, {});
    *board = std::move(b);
    return true;
  } catch (const Refusal& r) {
    if (error != nullptr) *error = r.error;
    return false;
  }
}

std::string BoardFileDirectory() {
  const char* env = std::getenv("DXE_BOARD_DIR");
  // An empty environment variable counts as unset.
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
    std::error_code ec;
    if (std::filesystem::is_directory(entry.path, ec)) continue;  // no board file, whatever its name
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
