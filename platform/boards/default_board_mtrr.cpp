// The default board: processors, MTRRs, host bridge, graphics aperture, large-window HOB and MP
// services for the board driver's ready-to-boot MTRR update, and the "MTRRs" report section.
#include "platform/boards/default_board_mtrr.h"

#include <memory>
#include <sstream>
#include <string>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/machine.h"
#include "platform/report/guid_names.h"
#include "platform/report/status_text.h"
#include "platform/report/text_format.h"
#include "support/board_memory_map.h"

namespace emu {

const EFI_GUID kLargeWindowHobGuid = Guid("3b682d57-d402-40a6-b134-a0c4f6311d09");

namespace {

using nlohmann::json;

constexpr uint16_t kBoardVendorId = 0x7A5C;
constexpr uint16_t kHostBridgeDeviceId = 0x7A00;
constexpr uint16_t kGraphicsDeviceId = 0x7A60;
constexpr uint32_t kCpuidAddressSizes = 0x80000008;

constexpr uint64_t kKiB = 1ull << 10, kMiB = 1ull << 20, kGiB = 1ull << 30;
constexpr uint64_t kLowDramTop = 2 * kGiB;

constexpr uint64_t kDefTypeMask = 0xFF;
constexpr uint64_t kTopOfUpperMemoryMask = 0x7FFFF00000;  // bits 20-38

uint64_t AddressBits(unsigned physicalAddressBits) {
  return (physicalAddressBits >= 64 ? ~0ull : (1ull << physicalAddressBits) - 1) & ~0xFFFull;
}

// The board's HOBs, holding the MTRR configuration by value so that it travels with copies of the
// board.
struct MtrrHobs {
  MtrrBoardConfig config;
  void operator()(HobListBuilder& hobs) const {
    if (config.largeWindowHob) {
      const uint8_t byte = *config.largeWindowHob;
      hobs.AddGuid(kLargeWindowHobGuid, &byte, 1);
    }
  }
};

const MtrrBoardConfig* ConfigOf(const Board& board) {
  for (const auto& add : board.hobs)
    if (const auto* hobs = add.target<MtrrHobs>()) return &hobs->config;
  return nullptr;
}

// What one platform holds: made afresh when the board is copied into a platform.
struct MtrrState {
  std::unique_ptr<MpServices> mp;  // of the current boot
  std::vector<MtrrRegisters> atReadyToBoot;
  bool devicesAttached = false;
  bool processorsAdded = false;
};

void ProgramMtrrs(Cpu& cpu, const MtrrRegisters& r, uint8_t variableCount) {
  cpu.SetMsr(kMsrMtrrDefaultType, r.defaultType);
  for (size_t i = 0; i < kFixedMtrrLayout.size(); ++i) cpu.SetMsr(kFixedMtrrLayout[i].msr, r.fixed[i]);
  for (uint32_t i = 0; i < variableCount; ++i) {
    const auto pair = i < r.variable.size() ? r.variable[i] : std::pair<uint64_t, uint64_t>{0, 0};
    cpu.SetMsr(kMsrMtrrPhysBase0 + 2 * i, pair.first);
    cpu.SetMsr(kMsrMtrrPhysBase0 + 2 * i + 1, pair.second);
  }
}

struct MtrrSetup {
  std::shared_ptr<MtrrState> state = std::make_shared<MtrrState>();
  MtrrSetup() = default;
  MtrrSetup(const MtrrSetup&) : state(std::make_shared<MtrrState>()) {}
  MtrrSetup& operator=(const MtrrSetup&) {
    state = std::make_shared<MtrrState>();
    return *this;
  }

  void operator()(Platform& platform) const {
    const MtrrBoardConfig* config = ConfigOf(platform.GetBoard());
    if (config == nullptr) return;
    Machine& machine = platform.GetMachine();
    // The previous boot's service belongs to a core that is gone: drop it without touching it.
    state->mp.reset();
    state->atReadyToBoot.clear();
    if (!state->processorsAdded) {
      AddProcessors(machine, *config);
      state->processorsAdded = true;
    }
    // The pre-DXE phases program every processor the same way (after a reset, again).
    for (size_t i = 0; i < machine.CpuCount(); ++i) {
      auto other = config->processorMtrrs.find(i);
      ProgramMtrrs(machine.CpuAt(i), other != config->processorMtrrs.end() ? other->second : config->mtrrs,
                   config->variableMtrrCount);
    }
    if (!state->devicesAttached) {
      AttachDevices(machine.Pci(), *config);
      state->devicesAttached = true;
    }
    if (config->mpServices) {
      state->mp = std::make_unique<MpServices>(platform.GetCore(), machine, config->topology);
      for (size_t ap : config->disabledProcessors) state->mp->SetEnabled(ap, false);
      state->mp->Install();
    }
  }

  static void AddProcessors(Machine& machine, const MtrrBoardConfig& config) {
    // The model of every processor is the boot processor's: change it before the APs copy it.
    Cpu& bsp = machine.CpuAt(0);
    const uint64_t cap = bsp.Msr(kMsrMtrrCapability);
    const CpuidResult sizes = bsp.Cpuid(kCpuidAddressSizes, 0);
    if ((cap & 0xFF) != config.variableMtrrCount || (sizes.eax & 0xFF) != config.physicalAddressBits) {
      bsp.DefineMtrrs(config.variableMtrrCount, config.physicalAddressBits);
      bsp.SetCpuid(kCpuidAddressSizes,
                   {(sizes.eax & ~0xFFu) | (config.physicalAddressBits & 0xFF), sizes.ebx, sizes.ecx, sizes.edx});
    }
    for (size_t i = machine.CpuCount(); i < config.processorCount; ++i) machine.AddCpu(static_cast<uint32_t>(i));
  }

  static void AttachDevices(PciExpress& pci, const MtrrBoardConfig& config) {
    PciFunction& bridge = pci.Find(kHostBridgeAddress) != nullptr
                              ? *pci.Find(kHostBridgeAddress)
                              : pci.Attach(kHostBridgeAddress, kBoardVendorId, kHostBridgeDeviceId);
    bridge.SetClassCode(0x06, 0x00, 0x00);  // host bridge
    const uint64_t top = config.topOfUpperMemory | (config.topOfUpperMemoryLocked ? kTopOfUpperMemoryLock : 0);
    bridge.Set32(kTopOfUpperMemoryLow, static_cast<uint32_t>(top));
    bridge.Set32(kTopOfUpperMemoryHigh, static_cast<uint32_t>(top >> 32));
    // Once locked the pair ignores writes until the next reset.
    const uint32_t writable = config.topOfUpperMemoryLocked ? 0 : 0xFFFFFFFF;
    bridge.SetWritableMask(kTopOfUpperMemoryLow, 4, writable);
    bridge.SetWritableMask(kTopOfUpperMemoryHigh, 4, writable);

    if (!config.graphicsDevice) return;
    PciFunction& graphics = pci.Attach(kGraphicsAddress, kBoardVendorId, kGraphicsDeviceId);
    graphics.SetClassCode(0x03, 0x00, 0x00);  // VGA-compatible display controller
    const uint64_t bar = (config.apertureBase & ~0xFull) | kPciBarMemory64Prefetchable;
    graphics.Set32(kGraphicsApertureBar, static_cast<uint32_t>(bar));
    graphics.Set32(kGraphicsApertureBarHigh, static_cast<uint32_t>(bar >> 32));
    // Only the address bits above the size can be written: writing all ones and reading back
    // tells the size.
    const uint64_t sizeMask = ~(config.apertureSize - 1) & ~0xFull;
    graphics.SetWritableMask(kGraphicsApertureBar, 4, static_cast<uint32_t>(sizeMask));
    graphics.SetWritableMask(kGraphicsApertureBarHigh, 4, static_cast<uint32_t>(sizeMask >> 32));
  }
};

MtrrState* StateOf(Platform& platform) {
  for (auto& step : platform.GetBoard().setup)
    if (auto* setup = step.target<MtrrSetup>()) return setup->state.get();
  return nullptr;
}

// At the start of the ready-to-boot phase, before the signal reaches the drivers.
struct SnapshotAtReadyToBoot {
  void operator()(Platform& platform) const {
    MtrrState* state = StateOf(platform);
    if (state == nullptr) return;
    state->atReadyToBoot.clear();
    for (size_t i = 0; i < platform.GetMachine().CpuCount(); ++i)
      state->atReadyToBoot.push_back(ReadProcessorMtrrs(platform, i));
  }
};

// The report -------------------------------------------------------------------------------------

// "640 KiB", "2 GiB", "255.75 GiB", "4096 bytes": the largest unit that gives the size exactly
// with at most two decimals.
std::string SizeText(uint64_t size) {
  static const struct {
    uint64_t bytes;
    const char* name;
  } kUnits[] = {{kGiB, "GiB"}, {kMiB, "MiB"}, {kKiB, "KiB"}};
  for (const auto& unit : kUnits) {
    if (size < unit.bytes || (static_cast<unsigned __int128>(size) * 100) % unit.bytes != 0) continue;
    const uint64_t whole = size / unit.bytes;
    const uint64_t hundredths =
        static_cast<uint64_t>((static_cast<unsigned __int128>(size % unit.bytes) * 100) / unit.bytes);
    std::string text = std::to_string(whole);
    if (hundredths != 0) {
      text += "." + std::to_string(hundredths / 10) + (hundredths % 10 ? std::to_string(hundredths % 10) : "");
    }
    return text + " " + unit.name;
  }
  return std::to_string(size) + " bytes";
}

json RangeJson(uint64_t base, uint64_t length, int type, const std::string& reg) {
  return {{"base", Hex(base)},
          {"end", Hex(base + length)},
          {"size", SizeText(length)},
          {"type", MtrrTypeName(type)},
          {"register", reg}};
}

// The effective map as the processor works it out (platform/machine/mtrr_effective_map.h).
json EffectiveMapJson(const MtrrRegisters& registers) {
  json map = json::array();
  for (const EffectiveRange& r : EffectiveMapOfRegisters(registers))
    map.push_back(RangeJson(r.base, r.length, r.type, "effective"));
  return map;
}

json RegistersJson(const MtrrRegisters& r) {
  json j;
  const uint64_t def = r.defaultType;
  j["default"] = {{"register", "default"},
                  {"msr", Hex(kMsrMtrrDefaultType)},
                  {"value", Hex(def)},
                  {"type", MtrrTypeName(static_cast<int>(def & kDefTypeMask))},
                  {"enabled", (def & kMtrrDefaultEnable) != 0},
                  {"fixedEnabled", (def & kMtrrDefaultFixedEnable) != 0}};
  j["fixed"] = json::array();
  for (size_t i = 0; i < kFixedMtrrLayout.size(); ++i) {
    const FixedMtrrLayout& f = kFixedMtrrLayout[i];
    const std::string reg = "fixed " + Hex(f.msr);
    json ranges = json::array();
    for (unsigned unit = 0; unit < 8;) {
      const uint8_t type = static_cast<uint8_t>(r.fixed[i] >> (8 * unit));
      unsigned last = unit;
      while (last + 1 < 8 && static_cast<uint8_t>(r.fixed[i] >> (8 * (last + 1))) == type) ++last;
      ranges.push_back(RangeJson(f.base + uint64_t{unit} * f.unit, uint64_t{last - unit + 1} * f.unit, type, reg));
      unit = last + 1;
    }
    j["fixed"].push_back({{"msr", Hex(f.msr)}, {"value", Hex(r.fixed[i], 16)}, {"ranges", ranges}});
  }
  j["variable"] = json::array();
  for (size_t i = 0; i < r.variable.size(); ++i) {
    const auto [base, mask] = r.variable[i];
    MtrrRange range;
    bool contiguous = true;
    const bool valid = DecodeVariableMtrr(r.variable[i], r.physicalAddressBits, &range, &contiguous);
    json v = {{"index", i}, {"base", Hex(base)}, {"mask", Hex(mask)}, {"valid", valid}};
    if (valid) {
      v["range"] = RangeJson(range.base, range.length, range.type, "variable " + std::to_string(i));
      if (!contiguous) v["scattered"] = true;  // the mask covers a scattered set of addresses
    }
    j["variable"].push_back(v);
  }
  return j;
}

json ProcessorJson(Platform& platform, size_t index, const MtrrRegisters& r, const MtrrRegisters& bsp) {
  Cpu& cpu = platform.GetMachine().CpuAt(index);
  json j = {{"index", index}, {"apicId", cpu.ApicId()}, {"bsp", cpu.IsBsp()}};
  j["sameAsProcessor0"] = index != 0 && r == bsp;
  j["registers"] = RegistersJson(r);
  j["effectiveMap"] = EffectiveMapJson(r);
  return j;
}

// `earlier` (may be empty): the snapshot to compare each processor with.
json SnapshotJson(Platform& platform, const std::vector<MtrrRegisters>& all,
                  const std::vector<MtrrRegisters>& earlier) {
  json j = {{"taken", !all.empty()}, {"processors", json::array()}};
  for (size_t i = 0; i < all.size(); ++i) {
    json p = ProcessorJson(platform, i, all[i], all[0]);
    if (i < earlier.size()) p["unchanged"] = all[i] == earlier[i];
    j["processors"].push_back(p);
  }
  return j;
}

json CallJson(const MpServicesCall& c) {
  json j = {{"member", c.member}, {"agent", c.agent}, {"caller", c.caller}, {"status", StatusText(c.status)}};
  if (c.member == "StartupAllAPs" || c.member == "StartupThisAP") {
    j["procedure"] = Hex(c.procedure);
    j["procedureImage"] = c.procedureImage;
    j["argument"] = Hex(c.argument);
    j["singleThread"] = c.singleThread;
    j["nonBlocking"] = c.nonBlocking;
    j["timeoutMicroseconds"] = c.timeoutMicroseconds;
    j["ran"] = c.ran;
    j["failed"] = c.failed;
  }
  if (c.member != "GetNumberOfProcessors" && c.member != "WhoAmI" && c.member != "StartupAllAPs")
    j["processorNumber"] = c.processorNumber;
  return j;
}

json BuildSection(Platform& platform) {
  json section;
  Machine& machine = platform.GetMachine();
  const MtrrState* state = StateOf(platform);
  section["processorCount"] = machine.CpuCount();
  section["variableMtrrCount"] = machine.CpuAt(0).Msr(kMsrMtrrCapability) & 0xFF;
  section["physicalAddressBits"] = machine.CpuAt(0).Cpuid(kCpuidAddressSizes, 0).eax & 0xFF;
  // What the update works from besides the MTRRs: the host bridge, the graphics device, the HOB.
  if (const PciFunction* bridge = machine.Pci().Find(kHostBridgeAddress)) {
    const uint64_t top = (uint64_t{bridge->Get32(kTopOfUpperMemoryHigh)} << 32) | bridge->Get32(kTopOfUpperMemoryLow);
    section["topOfUpperMemory"] = Hex(top & kTopOfUpperMemoryMask);
    section["topOfUpperMemorySize"] = SizeText(top & kTopOfUpperMemoryMask);
  }
  if (const PciFunction* graphics = machine.Pci().Find(kGraphicsAddress); graphics != nullptr && graphics->VendorId() != 0xFFFF) {
    const uint64_t bar =
        (uint64_t{graphics->Get32(kGraphicsApertureBarHigh)} << 32) | graphics->Get32(kGraphicsApertureBar);
    section["graphicsAperture"] = Hex(bar & ~0xFull);
  }
  const MtrrBoardConfig* config = ConfigOf(platform.GetBoard());
  // What the pictures mark besides: the aperture's size (its BAR's) and the flash window.
  if (config != nullptr && section.contains("graphicsAperture")) section["graphicsApertureSize"] = Hex(config->apertureSize);
  section["flashWindow"] = {{"base", Hex(kFlashWindowBase)}, {"end", Hex(kFlashWindowBase + kFlashWindowLength)}};
  if (config != nullptr && config->largeWindowHob) section["largeWindowHob"] = *config->largeWindowHob;
  MpServices* mp = MpServicesOf(platform);
  section["mpServices"] = {{"installed", mp != nullptr}, {"calls", json::array()}, {"faults", json::array()}};
  if (mp != nullptr) {
    for (const MpServicesCall& c : mp->Calls()) section["mpServices"]["calls"].push_back(CallJson(c));
    for (const MpServicesFault& f : mp->Faults())
      section["mpServices"]["faults"].push_back(
          {{"member", f.member}, {"processor", f.processor}, {"detail", f.detail}});
  }
  static const std::vector<MtrrRegisters> kNone;
  const std::vector<MtrrRegisters>& before = state ? state->atReadyToBoot : kNone;
  section["atReadyToBoot"] = SnapshotJson(platform, before, kNone);
  std::vector<MtrrRegisters> now;
  for (size_t i = 0; i < machine.CpuCount(); ++i) now.push_back(ReadProcessorMtrrs(platform, i));
  section["afterBoot"] = SnapshotJson(platform, now, before);
  return section;
}


std::string RangeText(const json& r) {
  return "[" + r["base"].get<std::string>() + ", " + r["end"].get<std::string>() + ") " + r["size"].get<std::string>() +
         " " + r["type"].get<std::string>();
}

void RenderProcessor(const json& p, const std::string& heading, std::ostringstream& out) {
  out << "    " << heading << "processor " << p["index"].get<size_t>() << " (APIC id " << p["apicId"].get<uint32_t>()
      << (p["bsp"].get<bool>() ? ", boot processor" : "") << ")\n";
  const json& regs = p["registers"];
  const json& def = regs["default"];
  out << "      default       MTRRs " << (def["enabled"].get<bool>() ? "on" : "OFF") << ", fixed MTRRs "
      << (def["fixedEnabled"].get<bool>() ? "on" : "off") << ", default type " << def["type"].get<std::string>()
      << " (MSR 0x2FF = " << def["value"].get<std::string>() << ")\n";
  for (const auto& f : regs["fixed"]) {
    std::string reg = "fixed " + f["msr"].get<std::string>();
    reg.resize(13, ' ');
    bool first = true;
    for (const auto& r : f["ranges"]) {
      out << "      " << (first ? reg : std::string(13, ' ')) << " " << RangeText(r) << "\n";
      first = false;
    }
  }
  std::vector<size_t> unused;
  for (const auto& v : regs["variable"]) {
    if (!v["valid"].get<bool>()) {
      unused.push_back(v["index"].get<size_t>());
      continue;
    }
    std::string reg = v["range"]["register"].get<std::string>();
    reg.resize(13, ' ');
    out << "      " << reg << " " << RangeText(v["range"]) << " (base " << v["base"].get<std::string>() << ", mask "
        << v["mask"].get<std::string>() << ")" << (v.value("scattered", false) ? " SCATTERED MASK" : "") << "\n";
  }
  if (!unused.empty())
    out << "      " << (unused.size() == 1 ? "variable " : "variables ") << IndexList(unused) << " not in use\n";
  const json& map = p["effectiveMap"];
  out << "      effective memory map:\n";
  for (const auto& r : map) out << "        " << RangeText(r) << "\n";
}

void RenderSnapshot(const json& snapshot, const char* title, std::ostringstream& out) {
  out << "  " << title << ":\n";
  if (!snapshot["taken"].get<bool>()) {
    out << "    not reached\n";
    return;
  }
  const json& processors = snapshot["processors"];
  bool unchanged = true;
  for (const auto& p : processors) unchanged = unchanged && p.value("unchanged", false);
  if (unchanged) {
    out << "    every processor unchanged since the start of ready to boot\n";
    return;
  }
  std::vector<size_t> same;
  for (const auto& p : processors) {
    const size_t index = p["index"].get<size_t>();
    if (index == 0) {
      RenderProcessor(p, "", out);
    } else if (p["sameAsProcessor0"].get<bool>()) {
      same.push_back(index);
    }
  }
  if (!same.empty())
    out << "    " << (same.size() == 1 ? "processor " : "processors ") << IndexList(same) << ": same as processor 0\n";
  for (const auto& p : processors)
    if (p["index"].get<size_t>() != 0 && !p["sameAsProcessor0"].get<bool>())
      RenderProcessor(p, "DIFFERS FROM PROCESSOR 0: ", out);
}

std::string RenderSection(const json& section) {
  std::ostringstream out;
  out << "MTRRs\n";
  out << "  " << section["processorCount"].get<size_t>() << " processors, "
      << section["variableMtrrCount"].get<unsigned>() << " variable MTRRs each, "
      << section["physicalAddressBits"].get<unsigned>() << "-bit physical addresses\n";
  out << "  top of upper usable DRAM "
      << (section.contains("topOfUpperMemory")
              ? section["topOfUpperMemory"].get<std::string>() + " (" + section["topOfUpperMemorySize"].get<std::string>() + ")"
              : std::string("not reported"))
      << "; graphics aperture "
      << (section.contains("graphicsAperture") ? "at " + section["graphicsAperture"].get<std::string>()
                                               : std::string("absent (no device at 0:2.0)"))
      << "; large-window HOB "
      << (section.contains("largeWindowHob") ? std::to_string(section["largeWindowHob"].get<int>())
                                             : std::string("absent"))
      << "\n";
  const json& mp = section["mpServices"];
  if (!mp["installed"].get<bool>()) {
    out << "  no EFI_MP_SERVICES_PROTOCOL on this board\n";
  } else {
    for (const auto& c : mp["calls"]) {
      out << "  " << c["member"].get<std::string>() << " by " << c["agent"].get<std::string>();
      if (c.contains("procedure")) {
        // Addresses differ from run to run: the text names the image, the JSON has them.
        out << ": a procedure of " << c["procedureImage"].get<std::string>();
        const auto ran = c["ran"].get<std::vector<size_t>>();
        out << (ran.empty() ? ", ran nowhere"
                            : (ran.size() == 1 ? " ran on processor " : " ran on processors ") + IndexList(ran));
        const auto failed = c["failed"].get<std::vector<size_t>>();
        if (!failed.empty()) out << ", not finished in time on " << IndexList(failed);
      }
      out << ": " << c["status"].get<std::string>() << "\n";
    }
    if (mp["calls"].empty()) out << "  EFI_MP_SERVICES_PROTOCOL installed, not called\n";
    for (const auto& f : mp["faults"])
      out << "  fault: " << f["member"].get<std::string>() << " on processor " << f["processor"].get<size_t>() << ": "
          << f["detail"].get<std::string>() << "\n";
  }
  RenderSnapshot(section["atReadyToBoot"], "at the start of ready to boot", out);
  RenderSnapshot(section["afterBoot"], "after the boot", out);
  return out.str();
}

}  // namespace

std::pair<uint64_t, uint64_t> VariableMtrrPair(uint64_t base, uint64_t length, uint8_t type,
                                               unsigned physicalAddressBits) {
  const uint64_t address = AddressBits(physicalAddressBits);
  return {(base & address) | type, (~(length - 1) & address) | kMtrrPhysMaskValid};
}

MtrrRegisters DefaultEarlyMtrrs(const MtrrBoardConfig& config) {
  MtrrRegisters r;
  r.physicalAddressBits = config.physicalAddressBits;
  r.defaultType = kMtrrDefaultEnable | kMtrrDefaultFixedEnable | kMtrrUc;
  // [0, 0xA0000) WB (0x250 and 0x258), [0xA0000, 0xC0000) UC (legacy video), [0xC0000, 0x100000) WP
  // (option ROM and firmware shadow).
  r.fixed = {FixedMtrrOfType(kMtrrWb), FixedMtrrOfType(kMtrrWb), FixedMtrrOfType(kMtrrUc)};
  for (size_t i = 3; i < r.fixed.size(); ++i) r.fixed[i] = FixedMtrrOfType(kMtrrWp);
  const unsigned bits = config.physicalAddressBits;
  r.variable = {VariableMtrrPair(0, kLowDramTop, kMtrrWb, bits),
                VariableMtrrPair(kFlashWindowBase, kFlashWindowLength, kMtrrWp, bits)};
  if (config.graphicsDevice)
    r.variable.push_back(VariableMtrrPair(config.apertureBase, config.apertureSize, kMtrrWc, bits));
  r.variable.resize(config.variableMtrrCount, {0, 0});
  return r;
}

MtrrBoardConfig* MtrrConfig(Board& board) { return const_cast<MtrrBoardConfig*>(ConfigOf(board)); }

MpServices* MpServicesOf(Platform& platform) {
  MtrrState* state = StateOf(platform);
  return state ? state->mp.get() : nullptr;
}

const std::vector<MtrrRegisters>& MtrrsAtReadyToBoot(Platform& platform) {
  static const std::vector<MtrrRegisters> kNone;
  MtrrState* state = StateOf(platform);
  return state ? state->atReadyToBoot : kNone;
}

MtrrRegisters ReadProcessorMtrrs(Platform& platform, size_t processor) {
  return ReadMtrrRegisters(platform.GetMachine().CpuAt(processor));
}

void AddMtrrDefaults(Board& board) {
  RegisterGuidName(kLargeWindowHobGuid, "LargeWindowHob");
  RegisterGuidName(EFI_MP_SERVICES_PROTOCOL_GUID, "EFI_MP_SERVICES_PROTOCOL");
  MtrrHobs hobs;
  hobs.config.mtrrs = DefaultEarlyMtrrs(hobs.config);
  board.hobs.push_back(hobs);
  board.setup.push_back(MtrrSetup{});
  board.steps[Phase::ReadyToBoot].push_back(SnapshotAtReadyToBoot{});
  board.reports.push_back(ReportContributor{"MTRRs", BuildSection, RenderSection, nullptr});
}

}  // namespace emu
