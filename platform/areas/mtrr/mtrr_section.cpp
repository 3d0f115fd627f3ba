// The "MTRRs" report section: every processor's MTRRs at the start of ready to boot and after
// the boot, with the memory map they give, what the update works from (host bridge, graphics
// aperture, large-window HOB) and the calls of the MP services.
#include "platform/areas/mtrr/mtrr_section.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/boot/platform.h"
#include "platform/machine/machine.h"
#include "platform/boot/log_kinds.h"
#include "platform/services/cpu_arch.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"

namespace emu {
namespace {

using nlohmann::json;

constexpr uint64_t kKiB = 1ull << 10, kMiB = 1ull << 20, kGiB = 1ull << 30;
constexpr uint64_t kDefTypeMask = 0xFF;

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
    j["variable"].push_back(std::move(v));
  }
  return j;
}

// A snapshot of every processor's MTRRs: each distinct register set once, as a state with its
// registers, its effective map and the processors that hold it (most hold the same: the update
// makes them so), and per processor its APIC id and the state it holds. With 256 processors the
// report carries one decoded copy, not 256. `earlier` (may be empty): the snapshot to compare each
// processor with.
json SnapshotJson(Platform& platform, const std::vector<MtrrRegisters>& all,
                  const std::vector<MtrrRegisters>& earlier) {
  json j = {{"taken", !all.empty()}, {"states", json::array()}, {"processors", json::array()}};
  std::vector<size_t> firstHolder;  // per state: the processor whose registers it decodes
  for (size_t i = 0; i < all.size(); ++i) {
    size_t state = 0;
    while (state < firstHolder.size() && !(all[firstHolder[state]] == all[i])) ++state;
    if (state == firstHolder.size()) {
      firstHolder.push_back(i);
      j["states"].push_back({{"processors", json::array()},
                             {"registers", RegistersJson(all[i])},
                             {"effectiveMap", EffectiveMapJson(all[i])}});
    }
    j["states"][state]["processors"].push_back(i);
    Cpu& cpu = platform.GetMachine().CpuAt(i);
    json p = {{"index", i}, {"apicId", cpu.ApicId()}, {"bsp", cpu.IsBsp()}, {"state", state}};
    if (i < earlier.size()) p["unchanged"] = all[i] == earlier[i];
    j["processors"].push_back(std::move(p));
  }
  return j;
}

json CallJson(const Platform& platform, const MpServicesCall& c) {
  json j = {{"member", c.member}, {"agent", c.agent}, {"caller", c.caller}, {"status", StatusText(c.status)}};
  if (c.member == "StartupAllAPs" || c.member == "StartupThisAP") {
    // Named so that two runs of the board give the same report: the image and the offset.
    j["procedure"] = platform.AddressText(c.procedure);
    j["procedureImage"] = c.procedureImage;
    j["argument"] = platform.AddressText(c.argument);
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
  section["processorCount"] = machine.CpuCount();
  // The unit the processors come in, as the MP services locate them.
  if (const MtrrBoardConfig* config = MtrrConfig(platform.GetBoard())) {
    const size_t cores = std::max(1u, config->topology.coresPerPackage);
    const size_t threads = std::max(1u, config->topology.threadsPerCore);
    section["packages"] = std::max<size_t>(1, (machine.CpuCount() + cores * threads - 1) / (cores * threads));
    section["coresPerPackage"] = cores;
    section["threadsPerCore"] = threads;
    // The DRAM the top of upper memory stands for, where it is decoded and what the firmware keeps.
    const MemoryLayout& m = config->memory;
    json mapped = json::array(), reserved = json::array(), holes = json::array();
    for (const MemoryRange& r : MappedDram(m))
      mapped.push_back({{"base", Hex(r.base)}, {"end", Hex(r.End())}, {"size", SizeText(r.length)}});
    for (const MemoryRange& r : m.reserved)
      reserved.push_back({{"base", Hex(r.base)}, {"end", Hex(r.End())}, {"size", SizeText(r.length)}});
    for (const MemoryRange& r : m.holes)
      holes.push_back({{"base", Hex(r.base)}, {"end", Hex(r.End())}, {"size", SizeText(r.length)}});
    section["memory"] = {{"dram", SizeText(m.dram)}, {"dimms", m.dimms},     {"topOfLower", Hex(m.topOfLower)},
                         {"mapped", mapped},         {"reserved", reserved}, {"holes", holes}};
  }
  section["variableMtrrCount"] = machine.CpuAt(0).Msr(kMsrMtrrCapability) & 0xFF;
  section["physicalAddressBits"] = machine.CpuAt(0).Cpuid(kCpuidAddressSizes, 0).eax & 0xFF;
  // What the update works from besides the MTRRs: the host bridge, the graphics device, the HOB.
  if (const PciFunction* bridge = machine.Pci().Find(kHostBridgeAddress)) {
    const uint64_t top = (uint64_t{bridge->Get32(kTopOfUpperMemoryHigh)} << 32) | bridge->Get32(kTopOfUpperMemoryLow);
    section["topOfUpperMemory"] = Hex(top & kTopOfUpperMemoryMask);
    section["topOfUpperMemorySize"] = SizeText(top & kTopOfUpperMemoryMask);
  }
  if (const PciFunction* graphics = machine.Pci().Find(kGraphicsAddress);
      graphics != nullptr && graphics->VendorId() != 0xFFFF) {
    const uint64_t bar =
        (uint64_t{graphics->Get32(kGraphicsApertureBarHigh)} << 32) | graphics->Get32(kGraphicsApertureBar);
    section["graphicsAperture"] = Hex(bar & ~0xFull);
  }
  const MtrrBoardConfig* config = MtrrConfig(platform.GetBoard());
  // What the pictures mark besides: the aperture's size (its BAR's) and the flash window.
  if (config != nullptr && section.contains("graphicsAperture"))
    section["graphicsApertureSize"] = Hex(config->apertureSize);
  section["flashWindow"] = {{"base", Hex(kFlashWindowBase)}, {"end", Hex(kFlashWindowBase + kFlashWindowLength)}};
  if (config != nullptr && config->largeWindowHob) section["largeWindowHob"] = *config->largeWindowHob;
  const unsigned bits = machine.CpuAt(0).Cpuid(kCpuidAddressSizes, 0).eax & 0xFF;
  const uint64_t top = bits >= 64 ? ~0ull : 1ull << bits;
  const bool largeWindow = config != nullptr && config->largeWindowHob == 1;
  // The aperture's window as the driver's aperture step reads it (the BAR, the size code of
  // register 0x60, the large window's 128 GiB at or above 4 GiB): the update never makes it WB.
  if (const PciFunction* graphics = machine.Pci().Find(kGraphicsAddress);
      graphics != nullptr && graphics->VendorId() != 0xFFFF) {
    const uint64_t base =
        ((uint64_t{graphics->Get32(kGraphicsApertureBarHigh)} << 32) | graphics->Get32(kGraphicsApertureBar)) & ~0xFull;
    uint64_t size = (uint64_t{(graphics->Get32(kGraphicsApertureSizeRegister) >> 16) & 0x1F} + 1) * (128 * kMiB);
    const bool sizedByHob = largeWindow && base >= 4 * kGiB;
    if (sizedByHob) size = 128 * kGiB;
    if (base != 0 && base + size > base)
      section["apertureWindow"] = {{"base", Hex(base)},
                                   {"end", Hex(base + size)},
                                   {"size", SizeText(size)},
                                   {"sizedBy", sizedByHob ? "large-window HOB" : "size code"}};
  }
  // The large window the HOB asks for, as far as it lies in the processor's address space.
  if (largeWindow) {
    constexpr uint64_t kWindowBase = 256 * kGiB, kWindowEnd = 512 * kGiB;
    const uint64_t end = std::min(kWindowEnd, top);
    section["largeWindow"] = {
        {"base", Hex(kWindowBase)},
        {"end", Hex(kWindowEnd)},
        {"inAddressSpace", kWindowBase >= top ? "none" : (end < kWindowEnd ? "clipped" : "whole")}};
    if (kWindowBase < top) section["largeWindow"]["typedEnd"] = Hex(end);
  }
  MpServices* mp = MpServicesOf(platform);
  section["mpServices"] = {{"installed", mp != nullptr}, {"calls", json::array()}, {"faults", json::array()}};
  if (mp != nullptr) {
    for (const MpServicesCall& c : mp->Calls()) section["mpServices"]["calls"].push_back(CallJson(platform, c));
    for (const MpServicesFault& f : mp->Faults()) {
      json fault = {{"member", f.member},
                    {"processor", f.processor},
                    {"detail", f.detail},
                    {"rule", RuleOf(RuleId::kApBootService).id}};
      if (platform.GetBoard().ExpectsRule(RuleOf(RuleId::kApBootService).id)) fault["expected"] = true;
      if (!f.calls.empty()) {
        fault["calls"] = json::array();
        for (const ApServiceCall& c : f.calls) fault["calls"].push_back({{"service", c.service}, {"agent", c.agent}});
      }
      section["mpServices"]["faults"].push_back(fault);
    }
  }
  // What a processor refused with #GP (an undefined MSR, a reserved bit or memory type): a fault.
  section["processorFaults"] = json::array();
  for (size_t i = 0; i < machine.CpuCount(); ++i)
    for (const MsrFault& f : machine.CpuAt(i).MsrFaults())
      section["processorFaults"].push_back({{"processor", i},
                                            {"instruction", f.write ? "WRMSR" : "RDMSR"},
                                            {"msr", Hex(f.index)},
                                            {"value", Hex(f.value, 16)}});
  // What the processor's architectural protocol wrote before ready to boot (the aperture's WC,
  // the fallback's UC): the variable pairs each successful SetMemoryAttributes changed.
  section["cpuArchWrites"] = json::array();
  if (CpuArch* cpu = CpuArchOf(platform))
    for (const MemoryAttributeCall& c : cpu->Calls())
      for (const CpuArchMtrrWrite& w : c.mtrrWrites) {
        if (w.msr < kMsrMtrrPhysBase0 || w.msr >= kMsrMtrrPhysBase0 + 64 || (w.msr & 1) != 0) continue;
        json entry = {{"agent", c.agent},
                      {"attributes", c.attributes},
                      {"variable", (w.msr - kMsrMtrrPhysBase0) / 2},
                      {"processors", c.processors}};
        section["cpuArchWrites"].push_back(entry);
      }
  static const std::vector<MtrrRegisters> kNone;
  const std::vector<MtrrRegisters>& before = MtrrsAtReadyToBoot(platform);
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

void RenderProcessor(const json& p, const json& state, const std::string& heading, std::ostringstream& out) {
  out << "    " << heading << "processor " << p["index"].get<size_t>() << " (APIC id " << p["apicId"].get<uint32_t>()
      << (p["bsp"].get<bool>() ? ", boot processor" : "") << ")\n";
  const json& regs = state["registers"];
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
  const json& map = state["effectiveMap"];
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
  const json& states = snapshot["states"];
  bool unchanged = true;
  for (const auto& p : processors) unchanged = unchanged && p.value("unchanged", false);
  if (unchanged) {
    out << "    every processor unchanged since the start of ready to boot\n";
    return;
  }
  const size_t bspState = processors.empty() ? 0 : processors[0]["state"].get<size_t>();
  std::vector<size_t> same;
  for (const auto& p : processors) {
    const size_t index = p["index"].get<size_t>();
    if (index == 0) {
      RenderProcessor(p, states[bspState], "", out);
    } else if (p["state"].get<size_t>() == bspState) {
      same.push_back(index);
    }
  }
  if (!same.empty())
    out << "    " << (same.size() == 1 ? "processor " : "processors ") << IndexList(same) << ": same as processor 0\n";
  for (const auto& p : processors)
    if (p["index"].get<size_t>() != 0 && p["state"].get<size_t>() != bspState)
      RenderProcessor(p, states[p["state"].get<size_t>()], "DIFFERS FROM PROCESSOR 0: ", out);
}

std::string RenderSection(const json& section) {
  std::ostringstream out;
  out << "MTRRs\n";
  out << "  " << section["processorCount"].get<size_t>() << " processors";
  if (section.contains("packages")) {
    const size_t packages = section["packages"].get<size_t>();
    out << " (" << packages << (packages == 1 ? " package of " : " packages of ")
        << section["coresPerPackage"].get<size_t>() << " cores with " << section["threadsPerCore"].get<size_t>()
        << (section["threadsPerCore"].get<size_t>() == 1 ? " thread each)" : " threads each)");
  }
  out << ", " << section["variableMtrrCount"].get<unsigned>() << " variable MTRRs each, "
      << section["physicalAddressBits"].get<unsigned>() << "-bit physical addresses\n";
  if (section.contains("memory")) {
    const json& m = section["memory"];
    auto ranges = [](const json& list) {
      std::string text;
      for (const json& r : list)
        text += (text.empty() ? "" : ", ") + ("[" + r["base"].get<std::string>() + ", " + r["end"].get<std::string>() +
                                              ") " + r["size"].get<std::string>());
      return text;
    };
    out << "  DRAM " << m["dram"].get<std::string>() << " on " << m["dimms"].get<unsigned>()
        << (m["dimms"].get<unsigned>() == 1 ? " DIMM" : " DIMMs") << ", decoded at " << ranges(m["mapped"]);
    if (!m["holes"].empty()) out << "; holes " << ranges(m["holes"]);
    if (!m["reserved"].empty()) out << "; reserved " << ranges(m["reserved"]);
    out << "\n";
  }
  out << "  top of upper usable DRAM "
      << (section.contains("topOfUpperMemory") ? section["topOfUpperMemory"].get<std::string>() + " (" +
                                                     section["topOfUpperMemorySize"].get<std::string>() + ")"
                                               : std::string("not reported"))
      << "; graphics aperture "
      << (section.contains("graphicsAperture") ? "at " + section["graphicsAperture"].get<std::string>()
                                               : std::string("absent (no device at 0:2.0)"))
      << "; large-window HOB "
      << (section.contains("largeWindowHob") ? std::to_string(section["largeWindowHob"].get<int>())
                                             : std::string("absent"))
      << "\n";
  if (section.contains("apertureWindow")) {
    const json& w = section["apertureWindow"];
    out << "  graphics aperture window [" << w["base"].get<std::string>() << ", " << w["end"].get<std::string>() << ") "
        << w["size"].get<std::string>() << " (BAR, " << w["sizedBy"].get<std::string>() << "): never made WB\n";
  }
  if (section.contains("largeWindow")) {
    const json& w = section["largeWindow"];
    const std::string where = w["inAddressSpace"].get<std::string>();
    out << "  large window [" << w["base"].get<std::string>() << ", " << w["end"].get<std::string>() << ") UC"
        << (where == "none" ? ": beyond the " + std::to_string(section["physicalAddressBits"].get<unsigned>()) +
                                  "-bit address space, nothing to type"
            : where == "clipped" ? ": clipped to the address space, up to " + w["typedEnd"].get<std::string>()
                                 : std::string())
        << "\n";
  }
  for (const auto& w : section["cpuArchWrites"]) {
    const auto processors = w["processors"].get<std::vector<size_t>>();
    out << "  variable " << w["variable"].get<unsigned>()
        << " written by the processor's architectural protocol (SetMemoryAttributes "
        << MemoryAttributeText(w["attributes"].get<uint64_t>()) << " by " << w["agent"].get<std::string>() << ") on "
        << (processors.size() == 1 ? "processor " : "processors ") << IndexList(processors) << "\n";
  }
  const json& mp = section["mpServices"];
  if (!mp["installed"].get<bool>()) {
    out << "  no EFI_MP_SERVICES_PROTOCOL on this board\n";
  } else {
    for (const auto& c : mp["calls"]) {
      out << "  " << c["member"].get<std::string>() << " by " << c["agent"].get<std::string>();
      if (c.contains("procedure")) {
        // The text names the image; the JSON has the offset in it.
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
    for (const auto& f : mp["faults"]) {
      out << "  fault: " << f["member"].get<std::string>() << " on processor " << f["processor"].get<size_t>() << ": "
          << f["detail"].get<std::string>();
      // Who made the calls: the image whose code called, or the component running.
      std::vector<std::string> callers;
      for (const auto& c : f.value("calls", json::array()))
        if (std::find(callers.begin(), callers.end(), c["agent"].get<std::string>()) == callers.end())
          callers.push_back(c["agent"].get<std::string>());
      for (size_t i = 0; i < callers.size(); ++i) out << (i == 0 ? " (called by " : ", ") << callers[i];
      out << (callers.empty() ? "\n" : ")\n");
    }
  }
  for (const auto& f : section.value("processorFaults", json::array())) {
    out << "  fault: " << f["instruction"].get<std::string>() << " of MSR " << f["msr"].get<std::string>();
    if (f["instruction"] == "WRMSR") out << " = " << f["value"].get<std::string>();
    out << " on processor " << f["processor"].get<size_t>() << ": #GP, the processor refused it\n";
  }
  RenderSnapshot(section["atReadyToBoot"], "at the start of ready to boot", out);
  RenderSnapshot(section["afterBoot"], "after the boot", out);
  return out.str();
}
}  // namespace

ReportContributor MtrrReportContributor() { return ReportContributor{"MTRRs", BuildSection, RenderSection, nullptr}; }

}  // namespace emu
