// The "chipset" report section: the setup variables before and after with every write, the
// controller registers read through the mailbox, the PCI Express window, the aperture and its
// memory attributes, the link controllers, the memory population prompt, the S3 boot script and
// the measurements the board driver asked for.
#include "platform/areas/chipset/chipset_section.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/memory_space_map.h"
#include "platform/core/variable_store.h"
#include "platform/machine/discrete_link_controller.h"
#include "platform/machine/machine.h"
#include "platform/machine/mtrr_effective_map.h"
#include "platform/machine/pcie_root_port.h"
#include "platform/boot/log_kinds.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
#include "platform/areas/tpm/tpm_section.h"
#include "platform/services/board_setup_variables.h"
#include "platform/services/pcd_database.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/text_output.h"
#include "platform/services/tpm.h"
#include "support/uefi/memory.h"
#include "support/uefi/s3_save_state.h"

namespace emu {
namespace {

using nlohmann::json;

constexpr const char* kBoardDriver = "BoardPlatformDxe";

// Every write of one setup variable, with the bytes it changed against what the variable held.
json SetupWrites(Platform& platform, const std::u16string& name, const EFI_GUID& guid, std::vector<uint8_t> before) {
  json writes = json::array();
  for (const VariableWrite& w : platform.GetCore().Variables().Writes()) {
    if (w.name != name || !GuidEquals(w.guid, guid)) continue;
    json changes = json::array();
    const size_t n = std::max(before.size(), w.data.size());
    for (size_t i = 0; i < n; ++i) {
      const int from = i < before.size() ? before[i] : -1;
      const int to = i < w.data.size() ? w.data[i] : -1;
      if (from != to) changes.push_back({{"offset", i}, {"from", from}, {"to", to}});
    }
    writes.push_back({{"agent", w.agent},
                      {"size", w.data.size()},
                      {"attributes", w.attributes},
                      {"status", StatusText(w.status)},
                      {"changes", changes}});
    if (!EFI_ERROR(w.status)) before = w.data;
  }
  return writes;
}

// The descriptors' parts within [base, end).
json DescriptorsJson(const std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>& descriptors, uint64_t base, uint64_t end) {
  json out = json::array();
  for (const auto& d : descriptors) {
    const uint64_t from = std::max(base, d.BaseAddress), to = std::min(end, d.BaseAddress + d.Length);
    if (from >= to) continue;
    out.push_back({{"base", from}, {"length", to - from}, {"attributes", MemoryAttributeText(d.Attributes)}});
  }
  return out;
}

// The aperture as the bus driver left it, the processor protocol's calls, and the GCD attributes
// of the aperture before and after.
json ApertureJson(Platform& platform, ChipsetComponents& parts) {
  json a;
  a["enumerated"] = parts.enumerated;
  a["graphics_present"] = platform.GetMachine().Pci().Find(kGraphicsAddress) != nullptr;
  a["base"] = parts.apertureBase;
  a["length"] = parts.apertureLength;

  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> now;
  uint64_t end = parts.apertureBase + parts.apertureLength;
  for (const MemoryAttributeCall& c : parts.cpuArch.Calls())
    if (c.applied && c.base == parts.apertureBase) end = std::max(end, c.base + c.length);
  for (const auto& d : platform.GetCore().MemorySpace().Descriptors())
    if (parts.enumerated && d.BaseAddress + d.Length > parts.apertureBase && d.BaseAddress < end) now.push_back(d);
  a["before"] = DescriptorsJson(parts.apertureAtEnumeration, parts.apertureBase, end);
  a["after"] = DescriptorsJson(now, parts.apertureBase, end);
  json calls = json::array();
  const unsigned bits = platform.GetMachine().CpuAt(0).Cpuid(kCpuidAddressSizes, 0).eax & 0xFF;
  for (const MemoryAttributeCall& c : parts.cpuArch.Calls()) {
    json call = {{"agent", c.agent},
                 {"base", c.base},
                 {"length", c.length},
                 {"attributes", MemoryAttributeText(c.attributes)},
                 {"status", StatusText(c.status)},
                 {"applied", c.applied},
                 {"processors", c.processors},
                 {"relaid_out", c.relaidOut}};
    if (!c.refusal.empty()) call["refusal"] = c.refusal;
    // The MTRRs the protocol wrote: variable pairs decoded, fixed MTRRs as values.
    json mtrrs = json::array();
    for (size_t i = 0; i < c.mtrrWrites.size(); ++i) {
      const CpuArchMtrrWrite& w = c.mtrrWrites[i];
      const bool pair = w.msr >= kMsrMtrrPhysBase0 && w.msr < kMsrMtrrPhysBase0 + 64 && (w.msr & 1) == 0 &&
                        i + 1 < c.mtrrWrites.size() && c.mtrrWrites[i + 1].msr == w.msr + 1;
      if (!pair) {
        mtrrs.push_back({{"msr", w.msr}, {"value", w.value}});
        continue;
      }
      json m = {{"variable", (w.msr - kMsrMtrrPhysBase0) / 2},
                {"base_msr", w.value},
                {"mask_msr", c.mtrrWrites[i + 1].value}};
      MtrrRange range;
      bool contiguous = true;
      if (DecodeVariableMtrr({w.value, c.mtrrWrites[i + 1].value}, bits, &range, &contiguous))
        m["range"] = {{"base", range.base}, {"end", range.base + range.length}, {"type", MtrrTypeName(range.type)}};
      mtrrs.push_back(m);
      ++i;
    }
    call["mtrrs"] = mtrrs;
    calls.push_back(call);
  }
  a["set_memory_attributes"] = calls;
  return a;
}

// The board driver's measurement calls on either TPM protocol, with the digests of those the TPM took.
json MeasurementsJson(Platform& platform) {
  json out = json::array();
  std::vector<const TpmEvent*> events;
  if (Tpm* tpm = TpmOf(platform))
    for (const TpmEvent& e : tpm->Events())
      if (e.agent == kBoardDriver) events.push_back(&e);
  size_t next = 0;
  std::vector<TcgCall> calls;
  if (Tcg2Protocol* tcg2 = Tcg2Of(platform)) calls = tcg2->Calls();
  if (TcgProtocol* tcg = TcgOf(platform)) calls.insert(calls.end(), tcg->Calls().begin(), tcg->Calls().end());
  for (const TcgCall& c : calls) {
    if (c.agent != kBoardDriver || c.member != "HashLogExtendEvent") continue;
    json m = {{"protocol", c.protocol},
              {"pcr", c.pcr},
              {"type", TcgEventTypeName(c.eventType)},
              {"text", std::string(c.eventData.begin(), c.eventData.end())},
              {"status", StatusText(c.status)}};
    if (c.status == EFI_SUCCESS && next < events.size()) {
      const TpmEvent& e = *events[next++];
      m["sha1"] = DigestText(e.digests.sha1.data(), e.digests.sha1.size());
      m["sha256"] = DigestText(e.digests.sha256.data(), e.digests.sha256.size());
    }
    out.push_back(m);
  }
  return out;
}

// The processor variant the identification gives, worked out here for the report.
int ProcessorVariant(uint32_t cpuidEax, uint16_t hostBridge) {
  static const uint16_t kFull[] = {0x4601, 0x4609, 0x4619, 0x4621, 0x4629, 0x4641, 0x4645, 0x4649, 0x4659, 0x4661};
  static const uint16_t kSingleA[] = {0x4602, 0x460A, 0x4614, 0x4617, 0x461A, 0x461B, 0x461C, 0x4622};
  static const uint16_t kSingleB[] = {0x4614, 0x4617, 0x4618, 0x461B, 0x461C};
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), hostBridge) != std::end(list); };
  const uint32_t signature = cpuidEax & 0x0FFF0FF0;
  if (signature == 0x000906A0 && in(kFull)) return 0;
  if (signature == 0x000906A0 && in(kSingleA)) return 2;
  if (signature == 0x000B06E0 && in(kSingleB)) return 2;
  return 4;
}

std::string PciAddressText(const PciAddress& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%u.%u", a.bus, a.device, a.function);
  return text;
}

json LinkControllersJson(Platform& platform, ChipsetComponents& parts) {
  json out;
  Board& board = platform.GetBoard();
  const ChipsetBoardConfig* config = ChipsetConfig(board);
  Machine& machine = platform.GetMachine();
  const CpuidResult leaf1 = machine.CpuAt(0).Cpuid(1, 0);
  const PciFunction* bridge = machine.Pci().Find(kHostBridgeAddress);
  const PciFunction* pch = machine.Pci().Find(kPlatformControllerAddress);
  const uint16_t bridgeId = bridge ? bridge->DeviceId() : 0xFFFF, pchId = pch ? pch->DeviceId() : 0xFFFF;
  out["cpuid_signature"] = leaf1.eax;
  out["host_bridge_device_id"] = bridgeId;
  out["processor_variant"] = ProcessorVariant(leaf1.eax, bridgeId);
  out["platform_controller_device_id"] = pchId;
  const uint16_t pchFamily = pchId & 0xFFE0;
  out["platform_controller_variant"] = pchFamily == 0x5180 ? 5 : pchFamily == 0x7A80 ? 4 : 0xFF;
  out["hob"] = config != nullptr && (!config->linkControllers.empty() || config->discreteControllerHob);
  size_t queries = 0;
  for (const MachineOutput& o : machine.Outputs())
    if (o.kind == OutputKind::kPostCode && o.postCode == 0x7680) ++queries;
  out["queries_started"] = queries;
  bool downgraded = false;
  for (const auto* list :
       {Tcg2Of(platform) ? &Tcg2Of(platform)->Calls() : nullptr, TcgOf(platform) ? &TcgOf(platform)->Calls() : nullptr})
    if (list != nullptr)
      for (const TcgCall& c : *list)
        if (c.agent == kBoardDriver &&
            std::string(c.eventData.begin(), c.eventData.end()) == "Security Level is Downgraded to 0")
          downgraded = true;
  out["downgraded_measured"] = downgraded;
  json slots = json::array();
  for (size_t i = 0; config != nullptr && i < config->linkControllers.size(); ++i) {
    const LinkControllerSlot& slot = config->linkControllers[i];
    json j = {{"entry", i}, {"enable", slot.hobEnable}, {"kind", slot.rootPortKind}, {"number", slot.rootPortNumber}};
    PcieRootPort* port = i < parts.rootPorts.size() ? parts.rootPorts[i] : nullptr;
    if (port != nullptr) {
      j["root_port"] = PciAddressText(parts.rootPortAddresses[i]);
      j["processor_port"] = port->ProcessorPort();
      json writes = json::array();
      for (const RootPortWrite& w : port->Writes())
        writes.push_back({{"reg", w.reg}, {"width", w.width}, {"before", w.before}, {"after", w.after}});
      j["writes"] = writes;
      j["bus_numbers"] = {{"power_on", {slot.secondaryBus, slot.subordinateBus}},
                          {"now", {port->SecondaryBus(), port->SubordinateBus()}}};
      j["link_up"] = port->LinkUp();
      if (DiscreteLinkController* c = port->Device()) {
        j["device_id"] = c->DeviceId();
        j["level"] = c->SecurityLevel();
        j["never_answers"] = slot.neverAnswers || slot.mailboxAllOnes;
        json commands = json::array();
        for (const LinkMailboxCommand& m : c->Commands()) commands.push_back(m.command);
        j["mailbox_commands"] = commands;
      }
    }
    slots.push_back(j);
  }
  out["slots"] = slots;
  return out;
}

std::string RenderLinkControllers(const json& l) {
  if (!l["hob"].get<bool>()) return "  discrete link controllers: no discrete-controller HOB\n";
  std::string out = "  discrete link controllers: processor variant " +
                    std::to_string(l["processor_variant"].get<int>()) + " (CPUID " +
                    Hex(l["cpuid_signature"].get<uint32_t>(), 8) + ", host bridge " +
                    Hex(l["host_bridge_device_id"].get<uint16_t>(), 4) + "), platform controller variant " +
                    (l["platform_controller_variant"].get<int>() == 0xFF
                         ? std::string("none")
                         : std::to_string(l["platform_controller_variant"].get<int>())) +
                    " (0:31.0 " + Hex(l["platform_controller_device_id"].get<uint16_t>(), 4) + "); " +
                    std::to_string(l["queries_started"].get<size_t>()) + " controllers queried; security level " +
                    (l["downgraded_measured"].get<bool>() ? "downgraded (measured)" : "not downgraded") + "\n";
  for (const auto& j : l["slots"]) {
    out += "      entry " + std::to_string(j["entry"].get<size_t>()) + ": enable " +
           std::to_string(j["enable"].get<int>()) + ", " +
           (j["kind"].get<int>() == 2   ? "processor"
            : j["kind"].get<int>() == 1 ? "platform-controller"
                                        : "unknown") +
           " root port " + std::to_string(j["number"].get<int>());
    if (!j.contains("root_port")) {
      out += ": no such port on this board\n";
      continue;
    }
    out += " at " + j["root_port"].get<std::string>();
    if (j.contains("device_id"))
      out += ", controller " + Hex(j["device_id"].get<uint16_t>(), 4) + " level " +
             std::to_string(j["level"].get<int>()) + (j["never_answers"].get<bool>() ? " (never answers)" : "");
    out += "\n";
    for (const auto& w : j["writes"])
      out += "          write " + Hex(w["reg"].get<uint16_t>(), 3) + " (" + std::to_string(w["width"].get<int>()) +
             " byte" + (w["width"].get<int>() == 1 ? "" : "s") + "): " + Hex(w["before"].get<uint32_t>()) + " -> " +
             Hex(w["after"].get<uint32_t>()) + "\n";
    const json& bus = j["bus_numbers"];
    out += "          bus numbers " + std::to_string(bus["power_on"][0].get<int>()) + "/" +
           std::to_string(bus["power_on"][1].get<int>()) + " at power-on, " + std::to_string(bus["now"][0].get<int>()) +
           "/" + std::to_string(bus["now"][1].get<int>()) + " now (" +
           (bus["power_on"] == bus["now"] ? "restored" : "NOT restored") + "); link " +
           (j["link_up"].get<bool>() ? "up" : "down");
    if (j.contains("mailbox_commands")) {
      out += "; mailbox commands:";
      if (j["mailbox_commands"].empty()) out += " none";
      for (const auto& c : j["mailbox_commands"]) out += " " + Hex(c.get<uint32_t>());
    }
    out += "\n";
  }
  return out;
}

std::string KeyText(const ConsoleKey& k) {
  if (k.unicodeChar >= 0x20 && k.unicodeChar < 0x7F) return std::string("'") + static_cast<char>(k.unicodeChar) + "'";
  if (k.unicodeChar != 0) return "U+" + Hex(k.unicodeChar, 4).substr(2);
  return k.scanCode == 0x17 ? std::string("Esc") : "scan code " + Hex(k.scanCode, 2);
}

// What the console showed once the boot manager had connected the drivers, the keys, the answer.
json PromptJson(Platform& platform, ChipsetComponents& parts) {
  json p;
  p["pcd_502"] =
      platform.Pcd().HasBool(kPcdInvalidMemoryPopulation) && platform.Pcd().GetBoolValue(kPcdInvalidMemoryPopulation);
  std::string shown;
  if (parts.promptPhaseTextTaken)
    shown = Utf16ToText(parts.promptPhaseText);
  else if (parts.promptPhaseReached)
    if (const TextOutput* out = ConsoleTextOutput(platform.GetCore()))
      if (out->Written().size() > parts.consoleWrittenBefore)
        shown = Utf16ToText(out->Written().substr(parts.consoleWrittenBefore));
  p["console_text"] = shown;
  json delivered = json::array(), read = json::array();
  for (const ConsoleKey& k : parts.consoleIn.Delivered()) delivered.push_back(KeyText(k));
  for (const ConsoleKey& k : parts.consoleIn.Read()) read.push_back(KeyText(k));
  p["keys_typed"] = delivered;
  p["keys_read"] = read;
  std::string answer = shown.empty() ? "not shown" : "continued";
  if (platform.ResetByDriver() && platform.HaltAgent() == kBoardDriver)
    answer = platform.ResetType() == EfiResetShutdown ? "powered off by BoardPlatformDxe" : "reset by BoardPlatformDxe";
  else if (platform.Halted() && platform.HaltAgent() == kBoardDriver &&
           platform.HaltPhase() == Phase::AllDriversConnected)
    answer = "no answer: the boot halted waiting for a key";
  p["answer"] = answer;
  return p;
}

json BuildChipsetSection(Platform& platform, ChipsetComponents& parts) {
  Core& core = platform.GetCore();
  json section;
  section["setup_writes"] = {{"Setup", SetupWrites(platform, u"Setup", kBoardSetupGuid, parts.setupAtEntry)},
                             {"SaSetup", SetupWrites(platform, u"SaSetup", kBoardSaSetupGuid, parts.saSetupAtEntry)}};

  // The controller register table, as the data area points at it.
  json table;
  table["mailbox_commands"] = parts.mailbox.Commands().size();
  const uint32_t address = parts.dataArea.Area() ? parts.dataArea.ControllerRegisterTable() : 0;
  table["address"] = address;
  if (address != 0) {
    for (const Allocation& a : core.LiveAllocations()) {
      if (a.address != address || !a.pages) continue;
      table["memory_type"] = a.type;
      table["owner"] = a.owner;
      json values = json::array();
      const auto* entries = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(address));
      for (size_t i = 0; i < kRegisterTableEntries; ++i) values.push_back(entries[i]);
      table["values"] = values;
    }
  }
  section["controller_register_table"] = table;

  // The PCI Express window as the GCD map now describes it.
  json window = json::array();
  for (const auto& d : core.MemorySpace().Descriptors()) {
    if (d.BaseAddress + d.Length <= kPciExpressWindowBase || d.BaseAddress >= kPciExpressWindowBase + 0x20000000)
      continue;
    window.push_back(
        {{"base", d.BaseAddress}, {"length", d.Length}, {"attributes", MemoryAttributeText(d.Attributes)}});
  }
  section["pci_express_window"] = window;

  json script = json::array();
  for (const BootScriptEntry& e : parts.saveState.Calls())
    script.push_back({{"agent", e.agent},
                      {"member", e.member},
                      {"opcode", e.opcode},
                      {"width", e.width},
                      {"address", e.address},
                      {"values", e.values},
                      {"status", StatusText(e.status)}});
  section["s3_boot_script"] = script;
  section["aperture"] = ApertureJson(platform, parts);
  section["tpm_measurements"] = MeasurementsJson(platform);
  section["link_controllers"] = LinkControllersJson(platform, parts);
  section["memory_population_prompt"] = PromptJson(platform, parts);
  return section;
}

std::string BootScriptOpcodeText(uint64_t opcode) {
  static const char* const kNames[] = {"IO_WRITE",         "IO_READ_WRITE",         "MEM_WRITE",     "MEM_READ_WRITE",
                                       "PCI_CONFIG_WRITE", "PCI_CONFIG_READ_WRITE", "SMBUS_EXECUTE", "STALL",
                                       "DISPATCH"};
  return opcode < std::size(kNames) ? std::string(kNames[opcode]) + " (" + std::to_string(opcode) + ")"
                                    : "opcode " + std::to_string(opcode);
}
std::string BootScriptWidthText(uint32_t width) {
  static const char* const kNames[] = {"Uint8",     "Uint16",     "Uint32",     "Uint64",
                                       "FifoUint8", "FifoUint16", "FifoUint32", "FifoUint64",
                                       "FillUint8", "FillUint16", "FillUint32", "FillUint64"};
  return width < std::size(kNames) ? std::string(kNames[width]) : "width " + std::to_string(width);
}
int BootScriptValueDigits(uint32_t width) { return width < 12 ? 2 << (width % 4) : 0; }

std::string DescriptorsText(const json& list) {
  std::string out;
  for (const auto& d : list)
    out += " " + Hex(d["base"].get<uint64_t>()) + " +" + Hex(d["length"].get<uint64_t>()) + " " +
           d["attributes"].get<std::string>() + ";";
  return out.empty() ? std::string(" (no memory space)") : out;
}

// "0-15", "0, 2-3": processor numbers as runs.
std::string ProcessorRunsText(const json& list) {
  std::string out;
  for (size_t i = 0; i < list.size();) {
    size_t j = i;
    while (j + 1 < list.size() && list[j + 1].get<size_t>() == list[j].get<size_t>() + 1) ++j;
    out += (out.empty() ? "" : ", ") + std::to_string(list[i].get<size_t>()) +
           (j > i ? "-" + std::to_string(list[j].get<size_t>()) : "");
    i = j + 1;
  }
  return out;
}

// The MTRRs the processor's protocol wrote for one call, or why its layout refused.
std::string MtrrWritesText(const json& c) {
  std::string out;
  if (c.contains("refusal")) out += "        MTRRs: refused, " + c["refusal"].get<std::string>() + "\n";
  if (c["mtrrs"].empty()) {
    if (!c.contains("refusal") && c["applied"].get<bool>()) out += "        MTRRs: already so, none written\n";
    return out;
  }
  out += "        MTRRs written on processor" + std::string(c["processors"].size() == 1 ? " " : "s ") +
         ProcessorRunsText(c["processors"]) + (c["relaid_out"].get<bool>() ? " (laid out again)" : "") + ":\n";
  for (const auto& m : c["mtrrs"]) {
    if (!m.contains("variable")) {
      out +=
          "          fixed MSR " + Hex(m["msr"].get<uint64_t>()) + " = " + Hex(m["value"].get<uint64_t>(), 16) + "\n";
      continue;
    }
    out += "          variable " + std::to_string(m["variable"].get<unsigned>()) + "  ";
    if (m.contains("range"))
      out += "[" + Hex(m["range"]["base"].get<uint64_t>()) + ", " + Hex(m["range"]["end"].get<uint64_t>()) + ") " +
             m["range"]["type"].get<std::string>();
    else
      out += "cleared";
    out += " (base " + Hex(m["base_msr"].get<uint64_t>()) + ", mask " + Hex(m["mask_msr"].get<uint64_t>()) + ")\n";
  }
  return out;
}

std::string RenderAperture(const json& a) {
  std::string out = "  graphics aperture (0:2.0): ";
  if (!a["enumerated"].get<bool>()) return out + "PCI enumeration did not complete\n";
  if (!a["graphics_present"].get<bool>())
    out += "no device; ";
  else
    out += "BAR " + Hex(a["base"].get<uint64_t>()) + ", size register " + Hex(a["length"].get<uint64_t>()) + "; ";
  out += std::to_string(a["set_memory_attributes"].size()) + " SetMemoryAttributes calls\n";
  for (const auto& c : a["set_memory_attributes"])
    out += "      SetMemoryAttributes(" + Hex(c["base"].get<uint64_t>()) + ", " + Hex(c["length"].get<uint64_t>()) +
           ", " + c["attributes"].get<std::string>() + ") by " + c["agent"].get<std::string>() + " -> " +
           c["status"].get<std::string>() + (c["applied"].get<bool>() ? "" : " (nothing changed)") + "\n" +
           MtrrWritesText(c);
  if (a["graphics_present"].get<bool>()) {
    out += "      before:" + DescriptorsText(a["before"]) + "\n";
    out += "      after: " + DescriptorsText(a["after"]) + "\n";
  }
  return out;
}

std::string ByteText(int v) { return v < 0 ? std::string("(none)") : Hex(static_cast<uint64_t>(v), 2); }

std::string RenderChipsetSection(const json& s) {
  std::string out = "Board chipset (BoardPlatformDxe)\n";
  for (const char* name : {"Setup", "SaSetup"}) {
    const json& writes = s["setup_writes"][name];
    if (writes.empty()) out += std::string("  \"") + name + "\": not written\n";
    for (const auto& w : writes) {
      out += std::string("  \"") + name + "\" written by " + w["agent"].get<std::string>() + ", " +
             std::to_string(w["size"].get<size_t>()) + " bytes -> " + w["status"].get<std::string>() + ": ";
      const json& changes = w["changes"];
      if (changes.empty())
        out += "contents unchanged\n";
      else
        out += std::to_string(changes.size()) + (changes.size() == 1 ? " byte changed\n" : " bytes changed\n");
      size_t shown = 0;
      for (const auto& c : changes) {
        if (++shown > 16) {
          out += "      ...\n";
          break;
        }
        const size_t offset = c["offset"].get<size_t>();
        out += "      byte " + std::to_string(offset) + " (" + Hex(offset) + "): " + ByteText(c["from"].get<int>()) +
               " -> " + ByteText(c["to"].get<int>()) + "\n";
      }
    }
  }
  const json& t = s["controller_register_table"];
  out += "  controller registers read through the mailbox at " + Hex(kControllerMailboxBase) + ": " +
         std::to_string(t["mailbox_commands"].get<size_t>()) + " commands\n";
  if (t["address"].get<uint32_t>() == 0) {
    out += "  controller register table: not published in the platform data area\n";
  } else {
    out += "  controller register table at " + Hex(t["address"].get<uint32_t>(), 8) + " (data area offset 2620)";
    if (t.contains("memory_type"))
      out += ", a page of memory type " + std::to_string(t["memory_type"].get<uint32_t>()) +
             (t["memory_type"].get<uint32_t>() == EfiACPIMemoryNVS ? " (ACPI NVS)" : "") + " allocated by " +
             t["owner"].get<std::string>();
    out += "\n";
    if (t.contains("values")) {
      const json& v = t["values"];
      for (size_t k = 0; k < 2 && k * 6 < v.size(); ++k) {
        out += "      ";
        for (size_t j = 0; j < 6; ++j)
          out += Hex(0x1000 + 0x30 * k + 4 * j, 4) + "=" + Hex(v[k * 6 + j].get<uint32_t>(), 8) + (j < 5 ? " " : "\n");
      }
      out += "      ... " + std::to_string(v.size()) + " entries, the last " + Hex(0x1164, 4) + "=" +
             Hex(v.back().get<uint32_t>(), 8) + "\n";
    }
  }
  out += "  PCI Express window now:";
  for (const auto& d : s["pci_express_window"])
    out += " " + Hex(d["base"].get<uint64_t>()) + " +" + Hex(d["length"].get<uint64_t>()) + " " +
           d["attributes"].get<std::string>() + ";";
  out += "\n";
  out += "  S3 boot script: " + std::to_string(s["s3_boot_script"].size()) + " calls\n";
  for (const auto& e : s["s3_boot_script"]) {
    out += "      " + e["member"].get<std::string>() + " " + BootScriptOpcodeText(e["opcode"].get<uint64_t>()) + " " +
           BootScriptWidthText(e["width"].get<uint32_t>()) + " port/address " + Hex(e["address"].get<uint64_t>());
    if (!e["values"].empty()) {
      out += " value";
      for (const auto& v : e["values"])
        out += " " + Hex(v.get<uint64_t>(), BootScriptValueDigits(e["width"].get<uint32_t>()));
    }
    out += " by " + e["agent"].get<std::string>() + " -> " + e["status"].get<std::string>() + "\n";
  }
  out += RenderAperture(s["aperture"]);
  out += RenderLinkControllers(s["link_controllers"]);
  {
    const json& p = s["memory_population_prompt"];
    out += std::string("  memory population prompt (PCD 502 ") + (p["pcd_502"].get<bool>() ? "TRUE" : "FALSE") +
           "): " + p["answer"].get<std::string>() + "\n";
    if (!p["console_text"].get<std::string>().empty())
      out += "      console: \"" + p["console_text"].get<std::string>() + "\"\n";
    if (!p["keys_typed"].empty()) {
      out += "      keys typed:";
      for (const auto& k : p["keys_typed"]) out += " " + k.get<std::string>();
      out += "; read:";
      for (const auto& k : p["keys_read"]) out += " " + k.get<std::string>();
      out += "\n";
    }
  }
  out += "  TPM measurements at end of DXE: " +
         (s["tpm_measurements"].empty() ? std::string("none") : std::to_string(s["tpm_measurements"].size())) + "\n";
  for (const auto& m : s["tpm_measurements"]) {
    out += "      PCR " + std::to_string(m["pcr"].get<uint32_t>()) + " " + m["type"].get<std::string>() + " \"" +
           m["text"].get<std::string>() + "\" through " + m["protocol"].get<std::string>() + " -> " +
           m["status"].get<std::string>() + "\n";
    if (m.contains("sha1"))
      out += "          sha1 " + m["sha1"].get<std::string>() + "\n          sha256 " + m["sha256"].get<std::string>() +
             "\n";
  }
  return out;
}

}  // namespace

ReportContributor ChipsetReportContributor() {
  return {"chipset",
          [](Platform& platform) {
            ChipsetComponents* parts = ChipsetPartsOf(platform);
            return parts ? BuildChipsetSection(platform, *parts) : json::object();
          },
          RenderChipsetSection, nullptr};
}

}  // namespace emu
