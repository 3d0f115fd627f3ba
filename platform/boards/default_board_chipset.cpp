// The default board: the platform controller and its command mailbox, the setup variables, the
// chipset PCDs, the S3 save-state protocol and the platform data area; and the report section
// that shows what the board driver did with them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/boards/board.h"
#include "platform/boards/default_board_chipset.h"
#include "platform/boards/default_board_mtrr.h"
#include "platform/boards/default_board_tpm.h"
#include "platform/report/boot_report.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/memory_space_map.h"
#include "platform/core/variable_store.h"
#include "platform/machine/controller_mailbox.h"
#include "platform/machine/discrete_link_controller.h"
#include "platform/machine/machine.h"
#include "platform/machine/pcie_root_port.h"
#include "platform/machine/register_block.h"
#include "platform/report/guid_names.h"
#include "platform/report/status_text.h"
#include "platform/report/text_format.h"
#include "platform/services/board_setup_variables.h"
#include "platform/services/console_input.h"
#include "platform/services/cpu_arch.h"
#include "platform/services/text_output.h"
#include "platform/services/pcd_database.h"
#include "platform/services/platform_data_area.h"
#include "platform/services/s3_save_state.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "support/uefi/cpu_arch.h"
#include "support/uefi/memory.h"
#include "support/uefi/pci_enumeration_complete.h"
#include "support/uefi/s3_save_state.h"

namespace emu {
namespace {

using nlohmann::json;

// The PCDs of this board's chipset.
constexpr UINTN kPcdInvalidMemoryPopulation = 502;  // token PCD boolean
// Token space of the PCD that is set with Set32Ex below. PCD 502 is set through SetBool with its
// token number alone, without a token space.
constexpr EFI_GUID kChipsetPcdTokenSpace = {
    0x977c97c1, 0x47e1, 0x4b6b, {0x96, 0x69, 0x43, 0x66, 0x99, 0xcb, 0xe4, 0x5b}};
constexpr UINTN kPcdPciExpressWindowSize = 0x200001;
// Each bus takes 1 MiB of configuration space (32 devices, 8 functions, 4 KiB each), so 256 buses
// make 0x10000000 bytes.
constexpr uint32_t kPciExpressSegment0Size = 0x10000000;  // 256 buses of segment 0
constexpr uint64_t kPciExpressWindowBase = 0xC0000000;
// Counts 32-bit entries, so the report reads 192 bytes, which fit in the page the table starts.
constexpr size_t kRegisterTableEntries = 48;
// The report picks the board driver's entries out of the TPM, TCG and halt records by comparing
// agents with this exact text.
constexpr const char* kBoardDriver = "BoardPlatformDxe";
constexpr uint16_t kBoardVendorId = 0x7A5C;
constexpr uint16_t kLinkControllerVendorId = 0x7A5D;  // the link controllers' maker

// What the components of this board keep between the boot's steps and its report.
struct ChipsetComponents {
  // The machine's MMIO map is given this object's address, so it has to stay in place while that
  // mapping is in use.
  ControllerMailbox mailbox;
  S3SaveState saveState;
  PlatformDataArea dataArea;
  // "Setup" and "SaSetup" as the drivers found them (empty when absent).
  std::vector<uint8_t> setupAtEntry, saSetupAtEntry;
  CpuArch cpuArch;
  // The GCD map when PCI enumeration completed.
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> apertureAtEnumeration;
  // Read back from the graphics device's registers by CompletePciEnumeration, not copied from the
  // configuration.
  uint64_t apertureBase = 0, apertureLength = 0;
  bool enumerated = false;
  // Link controllers: the root port of each slot (owned by the bus; null when not fitted) and
  // its address, the sideband registers, and the ports' bus numbers before the drivers ran.
  std::vector<PcieRootPort*> rootPorts;
  // Runs parallel to rootPorts and to the configuration's linkControllers: index i is the same
  // slot in all three.
  std::vector<PciAddress> rootPortAddresses;
  // Owns the register blocks; the machine is mapped onto raw pointers to them, so they must live
  // as long as the mapping.
  std::vector<std::unique_ptr<RegisterBlock>> sideband;
  bool linkDevicesAttached = false;
  // The console: the scripted keyboard, and how much of the console output was written before
  // the all-drivers-connected protocol was installed.
  ConsoleInput consoleIn;
  size_t consoleWrittenBefore = 0;
  bool promptPhaseReached = false;
  // What the console showed in that phase, taken when the next phase starts (the display may be
  // reset later); empty until then.
  std::u16string promptPhaseText;
  bool promptPhaseTextTaken = false;
};

const EFI_GUID kDiscreteControllerHobGuid = {
    0xc2d628a1, 0xdd7a, 0x4865, {0xa8, 0xec, 0x89, 0x61, 0xf3, 0x57, 0xf8, 0x63}};
constexpr uint16_t kRootPortDeviceId = 0x7A30;
// A register block lies at base + port number * stride. Group 0 has port number 0x80 and so lands
// at 0xFD800000, and group 5 with 0x85 at 0xFD850000.
constexpr uint64_t kSidebandBase = 0xFD000000;
constexpr uint64_t kSidebandStride = 0x10000;
constexpr uint8_t kFirstRootPortSideband = 0x80;
constexpr size_t kRootPortGroups = 6;
// Four ports to a group: ports 1 to 8 are on device 28, 9 to 16 on device 29 and 17 to 24 on
// device 27. Two groups share a device, so their function maps have to name different functions.
constexpr uint8_t kRootPortGroupDevices[kRootPortGroups] = {28, 28, 29, 29, 27, 27};
constexpr PciAddress kProcessorRootPorts[] = {{0, 0, 6, 0}, {0, 0, 1, 0}, {0, 0, 6, 2}};
constexpr PciAddress kPlatformControllerAddress{0, 0, 31, 0};

// One hexadecimal digit per port, the lowest digit for the group's first port, giving the port's
// PCI function. Without an override, even groups use functions 0 to 3 and odd groups 4 to 7, which
// keeps the two groups of a device apart.
uint32_t SidebandMap(const ChipsetBoardConfig& config, size_t group) {
  auto it = config.sidebandFunctionMaps.find(static_cast<uint8_t>(kFirstRootPortSideband + group));
  if (it != config.sidebandFunctionMaps.end()) return it->second;
  return group % 2 == 0 ? 0x3210 : 0x7654;
}

// Where the hardware of a slot is: the root port its HOB entry names, if the board has one there.
std::optional<PciAddress> RootPortAddress(const ChipsetBoardConfig& config, const LinkControllerSlot& slot) {
  // Port numbers count from 1, so 0 names no port. A number past the end of its table, or a kind
  // other than 1 or 2, also gives nullopt.
  const size_t n = slot.rootPortNumber;
  if (slot.rootPortKind == 2 && n >= 1 && n <= std::size(kProcessorRootPorts)) return kProcessorRootPorts[n - 1];
  if (slot.rootPortKind == 1 && n >= 1 && n <= 4 * kRootPortGroups) {
    const size_t i = n - 1, group = i / 4;
    // Port 7 gives i = 6, group 1 and digit 2; the default map 0x7654 shifted right by 8 ends in
    // 6, so the port is at 0:28.6. An override of the map moves the port to another function. The
    // mask with 7 keeps the result a valid function number.
    const uint8_t function = static_cast<uint8_t>((SidebandMap(config, group) >> (4 * (i % 4))) & 7);
    return PciAddress{0, 0, kRootPortGroupDevices[group], function};
  }
  return std::nullopt;
}

// Puts the sideband registers, root ports and link controllers into the machine. It must run once
// per machine, because the devices stay there across reboots; linkDevicesAttached guards that.
void AttachLinkDevices(Platform& platform, const ChipsetBoardConfig& config, ChipsetComponents& parts) {
  Machine& machine = platform.GetMachine();
  for (size_t group = 0; group < kRootPortGroups; ++group) {
    auto reg = std::make_unique<RegisterBlock>(4);
    // The register holds the same map RootPortAddress decodes, so a driver that reads it finds
    // each port where it was attached.
    reg->SetPowerOn(0, 4, SidebandMap(config, group));
    if (!machine.MapMmio(kSidebandBase + (kFirstRootPortSideband + group) * kSidebandStride, 4, reg.get()))
      std::fprintf(stderr, "default board: a sideband register overlaps another device\n");
    parts.sideband.push_back(std::move(reg));
  }
  for (const LinkControllerSlot& slot : config.linkControllers) {
    const std::optional<PciAddress> at = RootPortAddress(config, slot);
    // A slot that is not fitted, names no known port or points at an occupied address gets no
    // hardware. It still adds an entry to both lists, since dropping it would shift the index of
    // every later slot.
    if (!slot.fitted || !at || machine.Pci().Find(*at) != nullptr) {
      parts.rootPorts.push_back(nullptr);
      parts.rootPortAddresses.push_back(at.value_or(PciAddress{}));
      continue;
    }
    auto port = std::make_unique<PcieRootPort>(machine.Clock(), kBoardVendorId, kRootPortDeviceId, slot.rootPortKind == 2);
    auto controller = std::make_unique<DiscreteLinkController>(machine.Clock(), kLinkControllerVendorId, slot.deviceId);
    // The controller is set up before SetDevice takes ownership of it; after the move the local
    // pointer is null.
    controller->SetSecurityLevel(slot.securityLevel);
    controller->SetNeverAnswers(slot.neverAnswers);
    controller->SetMailboxAllOnes(slot.mailboxAllOnes);
    controller->SetStartDelayMicroseconds(slot.startDelayMicroseconds);
    port->SetBusNumbers(slot.secondaryBus, slot.subordinateBus);
    port->SetNeverTrains(slot.neverTrains);
    port->SetLinkDisabled(slot.linkDisabled);
    port->SetDevice(std::move(controller));
    // Attach takes ownership and returns the attached function, so the pointer kept here is a
    // plain reference to an object the bus owns. The cast holds because the object just handed
    // over is a PcieRootPort.
    parts.rootPorts.push_back(static_cast<PcieRootPort*>(&machine.Pci().Attach(*at, std::move(port))));
    parts.rootPortAddresses.push_back(*at);
  }
}

// Processor and platform-controller identification the board is told to have, set before the
// drivers run (after every other component has attached its devices).
void ApplyIdentification(Platform& platform) {
  const ChipsetBoardConfig* config = ChipsetConfig(platform.GetBoard());
  if (config == nullptr) return;
  Machine& machine = platform.GetMachine();
  // Each processor gets the signature, and the rest of its leaf 1 is read first and written back
  // unchanged, so only EAX differs.
  if (config->processorSignature)
    for (size_t i = 0; i < machine.CpuCount(); ++i) {
      CpuidResult leaf1 = machine.CpuAt(i).Cpuid(1, 0);
      leaf1.eax = *config->processorSignature;
      machine.CpuAt(i).SetCpuid(1, leaf1);
    }
  if (config->hostBridgeDeviceId)
    if (PciFunction* bridge = machine.Pci().Find(kHostBridgeAddress)) bridge->Set16(kPciDeviceId, *config->hostBridgeDeviceId);
  if (config->platformControllerDeviceId) {
    PciFunction* pch = machine.Pci().Find(kPlatformControllerAddress);
    // A board without a function at 0:31.0 gets one here, with device id 0 until the next line
    // sets it. A later boot finds the function already attached and only writes the id again.
    if (pch == nullptr) pch = &machine.Pci().Attach(kPlatformControllerAddress, kBoardVendorId, 0);
    pch->Set16(kPciDeviceId, *config->platformControllerDeviceId);
  }
}

// The high MMIO window the PCI host bridge gives 64-bit BARs: [256 GiB, 512 GiB).
constexpr uint64_t kHighMmioBase = 0x4000000000;
constexpr uint64_t kHighMmioSize = 0x4000000000;
constexpr uint64_t kApertureSizeUnit = 0x8000000;  // 128 MiB
// What the ranges may be switched to, as opposed to what they are set to. The windows start out
// uncached, and write combining has to be listed here for a driver to be able to choose it later.
constexpr uint64_t kMmioCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_RUNTIME;

// Holds the configuration by value, so that it travels with copies of the board, and the
// components of one platform, made afresh when the board is copied into a platform.
struct ChipsetSetup {
  // Held through a shared pointer so that the const call operator can still change the components.
  std::shared_ptr<ChipsetComponents> parts = std::make_shared<ChipsetComponents>();
  ChipsetSetup() = default;
  // Ignores its source on purpose. The step is kept in a std::function, and copying a board copies
  // the step; sharing the parts would let two platforms write into one mailbox and one set of
  // records.
  ChipsetSetup(const ChipsetSetup&) : parts(std::make_shared<ChipsetComponents>()) {}
  ChipsetSetup& operator=(const ChipsetSetup&) {
    parts = std::make_shared<ChipsetComponents>();
    return *this;
  }
  void operator()(Platform& platform) const;
};

// The configuration, by value in the board's HOB step, and the discrete-controller HOB it gives.
struct ChipsetHobs {
  ChipsetBoardConfig config;
  void operator()(HobListBuilder& hobs) const {
    // No slots and no explicit bytes means no HOB at all. Explicit bytes, even an empty vector,
    // win over those worked out from the slots.
    if (config.linkControllers.empty() && !config.discreteControllerHob) return;
    const std::vector<uint8_t> data =
        config.discreteControllerHob ? *config.discreteControllerHob : DiscreteControllerHobData(config.linkControllers);
    hobs.AddGuid(kDiscreteControllerHobGuid, data.data(), data.size());
  }
};

// Finds this platform's components by looking for the step of exactly this type in the board's
// setup list. Null means the board was not given the chipset defaults, and callers have to check
// for it.
ChipsetSetup* SetupOf(Platform& platform) {
  for (auto& step : platform.GetBoard().setup)
    if (auto* setup = step.target<ChipsetSetup>()) return setup;
  return nullptr;
}



// Returns a copy, so the bytes stay as they were at this moment even when a driver later rewrites
// the variable. An absent variable and an empty one look the same in the result.
std::vector<uint8_t> Contents(VariableStore& vars, const char16_t* name, const EFI_GUID& guid) {
  const Variable* v = vars.Find(name, guid);
  return v ? v->data : std::vector<uint8_t>{};
}

// Every write of one setup variable, with the bytes it changed against what the variable held.
json SetupWrites(Platform& platform, const std::u16string& name, const EFI_GUID& guid, std::vector<uint8_t> before) {
  // Takes `before` by value because it moves forward from write to write; the caller's snapshot
  // stays as it was.
  json writes = json::array();
  for (const VariableWrite& w : platform.GetCore().Variables().Writes()) {
    if (w.name != name || !GuidEquals(w.guid, guid)) continue;
    json changes = json::array();
    // Compares over the longer of the two, with -1 for a byte one side lacks. From {1, 2} to {1,
    // 3, 4} the changes are offset 1 from 2 to 3 and offset 2 from -1 to 4.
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
    // A failed write is still listed, but it did not alter the variable, so the next write is
    // compared with the older contents.
    if (!EFI_ERROR(w.status)) before = w.data;
  }
  return writes;
}

// The descriptors' parts within [base, end).
json DescriptorsJson(const std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>& descriptors, uint64_t base, uint64_t end) {
  json out = json::array();
  for (const auto& d : descriptors) {
    // Clips each descriptor to the window. One covering [0x1000, 0x3000) against the window
    // [0x2000, 0x5000) gives base 0x2000 and length 0x1000; one that only touches the window's
    // edge comes out empty and is left out.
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
  // A driver may have set attributes over more than the size register's length. Applied calls that
  // start at the aperture's base stretch the end, so that both views cover the whole range that
  // was changed.
  uint64_t end = parts.apertureBase + parts.apertureLength;
  for (const MemoryAttributeCall& c : parts.cpuArch.Calls())
    if (c.applied && c.base == parts.apertureBase) end = std::max(end, c.base + c.length);
  // Without a completed enumeration the aperture's base and length mean nothing for this boot, so
  // the list stays empty.
  for (const auto& d : platform.GetCore().MemorySpace().Descriptors())
    if (parts.enumerated && d.BaseAddress + d.Length > parts.apertureBase && d.BaseAddress < end) now.push_back(d);
  a["before"] = DescriptorsJson(parts.apertureAtEnumeration, parts.apertureBase, end);
  a["after"] = DescriptorsJson(now, parts.apertureBase, end);
  json calls = json::array();
  for (const MemoryAttributeCall& c : parts.cpuArch.Calls())
    calls.push_back({{"agent", c.agent}, {"base", c.base}, {"length", c.length},
                     {"attributes", MemoryAttributeText(c.attributes)}, {"status", StatusText(c.status)},
                     {"applied", c.applied}});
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
  // Index of the next TPM event not yet given to a call. Events carry the digests and calls carry
  // the status, and the two are paired by position, so the calls have to stand in the order of the
  // events.
  size_t next = 0;
  std::vector<TcgCall> calls;
  if (Tcg2Protocol* tcg2 = Tcg2Of(platform)) calls = tcg2->Calls();
  if (TcgProtocol* tcg = TcgOf(platform)) calls.insert(calls.end(), tcg->Calls().begin(), tcg->Calls().end());
  for (const TcgCall& c : calls) {
    if (c.agent != kBoardDriver || c.member != "HashLogExtendEvent") continue;
    json m = {{"protocol", c.protocol}, {"pcr", c.pcr}, {"type", TcgEventTypeName(c.eventType)},
              {"text", std::string(c.eventData.begin(), c.eventData.end())}, {"status", StatusText(c.status)}};
    // A refused call extended nothing and must not use up an event; otherwise each later call
    // would show the digests of another one. Such a call is reported without digests.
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
  // Drops the stepping in the low four bits and the reserved bits, keeping family, model and type:
  // 0x000906A3 becomes 0x000906A0.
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
  // An absent function reads as all ones in PCI configuration space, so the report uses the same
  // value for a missing device.
  const uint16_t bridgeId = bridge ? bridge->DeviceId() : 0xFFFF, pchId = pch ? pch->DeviceId() : 0xFFFF;
  out["cpuid_signature"] = leaf1.eax;
  out["host_bridge_device_id"] = bridgeId;
  out["processor_variant"] = ProcessorVariant(leaf1.eax, bridgeId);
  out["platform_controller_device_id"] = pchId;
  // The low five bits tell members of one family apart. 0x5181 becomes 0x5180 and so variant 5; an
  // absent device becomes 0xFFE0 and falls through to 0xFF, which is printed as "none".
  const uint16_t pchFamily = pchId & 0xFFE0;
  out["platform_controller_variant"] = pchFamily == 0x5180 ? 5 : pchFamily == 0x7A80 ? 4 : 0xFF;
  out["hob"] = config != nullptr && (!config->linkControllers.empty() || config->discreteControllerHob);
  // Counted from the machine's POST code output, so the number does not depend on whether a query
  // got an answer.
  size_t queries = 0;
  for (const MachineOutput& o : machine.Outputs())
    if (o.kind == OutputKind::kPostCode && o.postCode == 0x7680) ++queries;
  out["queries_started"] = queries;
  bool downgraded = false;
  // Either protocol may be missing on this board, which leaves a null entry for the loop to skip.
  // The event data has to equal the text exactly, with no ending zero.
  for (const auto* list : {Tcg2Of(platform) ? &Tcg2Of(platform)->Calls() : nullptr,
                           TcgOf(platform) ? &TcgOf(platform)->Calls() : nullptr})
    if (list != nullptr)
      for (const TcgCall& c : *list)
        if (c.agent == kBoardDriver && std::string(c.eventData.begin(), c.eventData.end()) ==
                                           "Security Level is Downgraded to 0")
          downgraded = true;
  out["downgraded_measured"] = downgraded;
  json slots = json::array();
  for (size_t i = 0; config != nullptr && i < config->linkControllers.size(); ++i) {
    const LinkControllerSlot& slot = config->linkControllers[i];
    json j = {{"entry", i}, {"enable", slot.hobEnable}, {"kind", slot.rootPortKind}, {"number", slot.rootPortNumber}};
    // The port list is empty until the setup step has attached the devices, hence the bounds
    // check. A null port leaves out the key "root_port", which the text form takes as its sign
    // that there is no such port.
    PcieRootPort* port = i < parts.rootPorts.size() ? parts.rootPorts[i] : nullptr;
    if (port != nullptr) {
      j["root_port"] = PciAddressText(parts.rootPortAddresses[i]);
      j["processor_port"] = port->ProcessorPort();
      json writes = json::array();
      for (const RootPortWrite& w : port->Writes())
        writes.push_back({{"reg", w.reg}, {"width", w.width}, {"before", w.before}, {"after", w.after}});
      j["writes"] = writes;
      // Power-on numbers come from the slot's configuration and current ones from the port itself.
      // Drivers have to assign bus numbers to reach the controller behind the port, and this pair
      // shows whether they put the old ones back.
      j["bus_numbers"] = {{"power_on", {slot.secondaryBus, slot.subordinateBus}},
                          {"now", {port->SecondaryBus(), port->SubordinateBus()}}};
      j["link_up"] = port->LinkUp();
      if (DiscreteLinkController* c = port->Device()) {
        j["device_id"] = c->DeviceId();
        j["level"] = c->SecurityLevel();
        // Two separate settings, no answer at all and a mailbox of all ones, are shown as one
        // flag.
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
  // Stops here without the HOB, even when identification was configured, because the slot lines
  // would have nothing to show.
  if (!l["hob"].get<bool>()) return "  discrete link controllers: no discrete-controller HOB\n";
  std::string out = "  discrete link controllers: processor variant " + std::to_string(l["processor_variant"].get<int>()) +
                    " (CPUID " + Hex(l["cpuid_signature"].get<uint32_t>(), 8) + ", host bridge " +
                    Hex(l["host_bridge_device_id"].get<uint16_t>(), 4) + "), platform controller variant " +
                    (l["platform_controller_variant"].get<int>() == 0xFF
                         ? std::string("none")
                         : std::to_string(l["platform_controller_variant"].get<int>())) +
                    " (0:31.0 " + Hex(l["platform_controller_device_id"].get<uint16_t>(), 4) + "); " +
                    std::to_string(l["queries_started"].get<size_t>()) + " controllers queried; security level " +
                    (l["downgraded_measured"].get<bool>() ? "downgraded (measured)" : "not downgraded") + "\n";
  for (const auto& j : l["slots"]) {
    out += "      entry " + std::to_string(j["entry"].get<size_t>()) + ": enable " + std::to_string(j["enable"].get<int>()) +
           ", " + (j["kind"].get<int>() == 2 ? "processor" : j["kind"].get<int>() == 1 ? "platform-controller" : "unknown") +
           " root port " + std::to_string(j["number"].get<int>());
    if (!j.contains("root_port")) {
      out += ": no such port on this board\n";
      continue;
    }
    out += " at " + j["root_port"].get<std::string>();
    if (j.contains("device_id"))
      out += ", controller " + Hex(j["device_id"].get<uint16_t>(), 4) + " level " + std::to_string(j["level"].get<int>()) +
             (j["never_answers"].get<bool>() ? " (never answers)" : "");
    out += "\n";
    for (const auto& w : j["writes"])
      out += "          write " + Hex(w["reg"].get<uint16_t>(), 3) + " (" + std::to_string(w["width"].get<int>()) +
             " byte" + (w["width"].get<int>() == 1 ? "" : "s") + "): " + Hex(w["before"].get<uint32_t>()) + " -> " +
             Hex(w["after"].get<uint32_t>()) + "\n";
    // The whole pairs are compared, so "restored" also appears for a port whose bus numbers were
    // never touched.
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

// Printable ASCII is shown in quotes, and other characters as a code point with the "0x" cut off,
// so Enter reads U+000D. A key with no character is told by its scan code, where 0x17 is Esc.
std::string KeyText(const ConsoleKey& k) {
  if (k.unicodeChar >= 0x20 && k.unicodeChar < 0x7F) return std::string("'") + static_cast<char>(k.unicodeChar) + "'";
  if (k.unicodeChar != 0) return "U+" + Hex(k.unicodeChar, 4).substr(2);
  return k.scanCode == 0x17 ? std::string("Esc") : "scan code " + Hex(k.scanCode, 2);
}

// What the console showed once the boot manager had connected the drivers, the keys, the answer.
json PromptJson(Platform& platform, ChipsetComponents& parts) {
  // Puts the prompt's outcome together from three sources: the console text, the scripted
  // keyboard's two logs and the way the boot ended. None of them says directly that the driver
  // asked its question.
  json p;
  // The PCD is asked for only once it is known to exist, so a board without it reports false.
  p["pcd_502"] = platform.Pcd().HasBool(kPcdInvalidMemoryPopulation) &&
                 platform.Pcd().GetBoolValue(kPcdInvalidMemoryPopulation);
  std::string shown;
  // The text saved at ready-to-boot comes first. If the boot stopped before that, the live output
  // is used from the mark set when all drivers were connected, which covers a boot halted at the
  // prompt. Before that phase nothing counts as shown.
  if (parts.promptPhaseTextTaken) shown = Utf16ToText(parts.promptPhaseText);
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
  // Start from what the console tells, then let the boot's end override it. A reset requested by
  // the board driver is tested first, and a halt counts as a missing answer only in the phase
  // where the prompt appears.
  std::string answer = shown.empty() ? "not shown" : "continued";
  if (platform.ResetByDriver() && platform.HaltAgent() == kBoardDriver)
    answer = platform.ResetType() == EfiResetShutdown ? "powered off by BoardPlatformDxe" : "reset by BoardPlatformDxe";
  else if (platform.Halted() && platform.HaltAgent() == kBoardDriver && platform.HaltPhase() == Phase::AllDriversConnected)
    answer = "no answer: the boot halted waiting for a key";
  p["answer"] = answer;
  return p;
}

json BuildChipsetSection(Platform& platform, ChipsetComponents& parts) {
  Core& core = platform.GetCore();
  json section;
  section["setup_writes"] = {
      {"Setup", SetupWrites(platform, u"Setup", kBoardSetupGuid, parts.setupAtEntry)},
      {"SaSetup", SetupWrites(platform, u"SaSetup", kBoardSaSetupGuid, parts.saSetupAtEntry)}};

  // The controller register table, as the data area points at it.
  json table;
  table["mailbox_commands"] = parts.mailbox.Commands().size();
  // Without a data area there is no pointer to read, and 0 then stands for "not published" in the
  // text as well.
  const uint32_t address = parts.dataArea.Area() ? parts.dataArea.ControllerRegisterTable() : 0;
  table["address"] = address;
  if (address != 0) {
    // The address was written by a driver, so it is followed only when it is the start of a live
    // page allocation. For any other address the report gives just the number, with no type, owner
    // or values.
    for (const Allocation& a : core.LiveAllocations()) {
      if (a.address != address || !a.pages) continue;
      table["memory_type"] = a.type;
      table["owner"] = a.owner;
      json values = json::array();
      // Memory the drivers allocate is the emulator's own memory at the same address, which is why
      // a plain pointer can read it. One page holds the 48 entries.
      const auto* entries = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(address));
      for (size_t i = 0; i < kRegisterTableEntries; ++i) values.push_back(entries[i]);
      table["values"] = values;
    }
  }
  section["controller_register_table"] = table;

  // The PCI Express window as the GCD map now describes it.
  json window = json::array();
  // Looks at [0xC0000000, 0xE0000000), twice the size of segment 0, so the range after the window
  // is visible too. Descriptors are listed whole and not clipped, unlike those of the aperture.
  for (const auto& d : core.MemorySpace().Descriptors()) {
    if (d.BaseAddress + d.Length <= kPciExpressWindowBase || d.BaseAddress >= kPciExpressWindowBase + 0x20000000)
      continue;
    window.push_back({{"base", d.BaseAddress}, {"length", d.Length}, {"attributes", MemoryAttributeText(d.Attributes)}});
  }
  section["pci_express_window"] = window;

  json script = json::array();
  for (const BootScriptEntry& e : parts.saveState.Calls())
    script.push_back({{"agent", e.agent}, {"member", e.member}, {"opcode", e.opcode}, {"width", e.width},
                      {"address", e.address}, {"values", e.values}, {"status", StatusText(e.status)}});
  section["s3_boot_script"] = script;
  section["aperture"] = ApertureJson(platform, parts);
  section["tpm_measurements"] = MeasurementsJson(platform);
  section["link_controllers"] = LinkControllersJson(platform, parts);
  section["memory_population_prompt"] = PromptJson(platform, parts);
  return section;
}

// The position in the table is the opcode's number, so the order of the names must not change.
// Opcodes past DISPATCH (8) are printed as plain numbers.
std::string BootScriptOpcodeText(uint64_t opcode) {
  static const char* const kNames[] = {"IO_WRITE", "IO_READ_WRITE", "MEM_WRITE", "MEM_READ_WRITE",
                                       "PCI_CONFIG_WRITE", "PCI_CONFIG_READ_WRITE", "SMBUS_EXECUTE", "STALL",
                                       "DISPATCH"};
  return opcode < std::size(kNames) ? std::string(kNames[opcode]) + " (" + std::to_string(opcode) + ")"
                                    : "opcode " + std::to_string(opcode);
}
std::string BootScriptWidthText(uint32_t width) {
  static const char* const kNames[] = {"Uint8", "Uint16", "Uint32", "Uint64", "FifoUint8", "FifoUint16",
                                       "FifoUint32", "FifoUint64", "FillUint8", "FillUint16", "FillUint32",
                                       "FillUint64"};
  return width < std::size(kNames) ? std::string(kNames[width]) : "width " + std::to_string(width);
}
// The twelve widths are three groups of the same four sizes, so width % 4 gives the size: 0 is 2
// digits, 1 is 4, 2 is 8 and 3 is 16. FifoUint16 is 5, and 5 % 4 = 1 gives 4 digits. Unknown
// widths give 0.
int BootScriptValueDigits(uint32_t width) { return width < 12 ? 2 << (width % 4) : 0; }

std::string DescriptorsText(const json& list) {
  std::string out;
  for (const auto& d : list)
    out += " " + Hex(d["base"].get<uint64_t>()) + " +" + Hex(d["length"].get<uint64_t>()) + " " +
           d["attributes"].get<std::string>() + ";";
  return out.empty() ? std::string(" (no memory space)") : out;
}

std::string RenderAperture(const json& a) {
  std::string out = "  graphics aperture (0:2.0): ";
  // Before enumeration completes no aperture has been read, so the line ends here.
  if (!a["enumerated"].get<bool>()) return out + "PCI enumeration did not complete\n";
  if (!a["graphics_present"].get<bool>()) out += "no device; ";
  else
    out += "BAR " + Hex(a["base"].get<uint64_t>()) + ", size register " + Hex(a["length"].get<uint64_t>()) + "; ";
  out += std::to_string(a["set_memory_attributes"].size()) + " SetMemoryAttributes calls\n";
  for (const auto& c : a["set_memory_attributes"])
    out += "      SetMemoryAttributes(" + Hex(c["base"].get<uint64_t>()) + ", " + Hex(c["length"].get<uint64_t>()) +
           ", " + c["attributes"].get<std::string>() + ") by " + c["agent"].get<std::string>() + " -> " +
           c["status"].get<std::string>() + (c["applied"].get<bool>() ? "" : " (nothing changed)") + "\n";
  if (a["graphics_present"].get<bool>()) {
    out += "      before:" + DescriptorsText(a["before"]) + "\n";
    out += "      after: " + DescriptorsText(a["after"]) + "\n";
  }
  return out;
}

// Negative stands for a byte that one side of a comparison does not have, as SetupWrites records
// it.
std::string ByteText(int v) { return v < 0 ? std::string("(none)") : Hex(static_cast<uint64_t>(v), 2); }

// Turns the JSON of BuildChipsetSection into text and reads nothing from the platform. Key names
// and number types have to match on both sides, and optional keys such as "values" and "sha1" are
// tested before use.
std::string RenderChipsetSection(const json& s) {
  std::string out = "Board chipset (BoardPlatformDxe)\n";
  for (const char* name : {"Setup", "SaSetup"}) {
    const json& writes = s["setup_writes"][name];
    if (writes.empty()) out += std::string("  \"") + name + "\": not written\n";
    for (const auto& w : writes) {
      out += std::string("  \"") + name + "\" written by " + w["agent"].get<std::string>() + ", " +
             std::to_string(w["size"].get<size_t>()) + " bytes -> " + w["status"].get<std::string>() + ": ";
      const json& changes = w["changes"];
      if (changes.empty()) out += "contents unchanged\n";
      else out += std::to_string(changes.size()) + (changes.size() == 1 ? " byte changed\n" : " bytes changed\n");
      size_t shown = 0;
      for (const auto& c : changes) {
        // Sixteen changed bytes are printed; the seventeenth turns into the dots and ends the
        // list. The count above still gives the full number.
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
  out += "  controller registers read through the mailbox at " + Hex(kControllerMailboxAddress) + ": " +
         std::to_string(t["mailbox_commands"].get<size_t>()) + " commands\n";
  if (t["address"].get<uint32_t>() == 0) {
    out += "  controller register table: not published in the platform data area\n";
  } else {
    out += "  controller register table at " + Hex(t["address"].get<uint32_t>(), 8) +
           " (data area offset 2620)";
    if (t.contains("memory_type"))
      out += ", a page of memory type " + std::to_string(t["memory_type"].get<uint32_t>()) +
             (t["memory_type"].get<uint32_t>() == EfiACPIMemoryNVS ? " (ACPI NVS)" : "") + " allocated by " +
             t["owner"].get<std::string>();
    out += "\n";
    if (t.contains("values")) {
      const json& v = t["values"];
      // Two rows of six registers as a sample. Rows are 0x30 apart and registers within a row 4
      // apart, so entry 7 (k = 1, j = 1) is labelled 0x1034.
      for (size_t k = 0; k < 2 && k * 6 < v.size(); ++k) {
        out += "      ";
        for (size_t j = 0; j < 6; ++j)
          out += Hex(0x1000 + 0x30 * k + 4 * j, 4) + "=" + Hex(v[k * 6 + j].get<uint32_t>(), 8) + (j < 5 ? " " : "\n");
      }
      // The fixed label fits 48 entries: the last is row 7, column 5, and 0x1000 + 7 * 0x30 + 5 *
      // 4 = 0x1164. Changing kRegisterTableEntries means changing this label too.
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
      for (const auto& v : e["values"]) out += " " + Hex(v.get<uint64_t>(), BootScriptValueDigits(e["width"].get<uint32_t>()));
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
      out += "          sha1 " + m["sha1"].get<std::string>() + "\n          sha256 " + m["sha256"].get<std::string>() + "\n";
  }
  return out;
}

// Called whenever a board gets the chipset defaults, so that the reports can print these GUIDs by
// name.
void RegisterChipsetGuidNames() {
  RegisterGuidName(kBoardSetupGuid, "board setup variables");
  RegisterGuidName(kBoardSaSetupGuid, "board SA setup variables");
  RegisterGuidName(kBoardSetupRewriteHobGuid, "Setup rewrite HOB");
  RegisterGuidName(PLATFORM_DATA_AREA_PROTOCOL_GUID, "platform data-area protocol");
  RegisterGuidName(EFI_S3_SAVE_STATE_PROTOCOL_GUID, "EFI_S3_SAVE_STATE_PROTOCOL");
  RegisterGuidName(kChipsetPcdTokenSpace, "chipset PCD token space");
  RegisterGuidName(EFI_PCI_ENUMERATION_COMPLETE_GUID, "EFI_PCI_ENUMERATION_COMPLETE_PROTOCOL");
  RegisterGuidName(EFI_CPU_ARCH_PROTOCOL_GUID, "EFI_CPU_ARCH_PROTOCOL");
}

}  // namespace

// Prepares the chipset for one boot, before the drivers run. Devices in the machine are added on
// the first boot and only reset or kept afterwards, while protocols, PCDs and memory map entries
// belong to the new core and are set up every time. It needs the configuration step in board.hobs,
// since the pointer to it is used without a test.
void ChipsetSetup::operator()(Platform& platform) const {
  const ChipsetBoardConfig& config = *ChipsetConfig(platform.GetBoard());
  Machine& machine = platform.GetMachine();
  // The machine outlives a reboot; the mailbox is mapped once and reset with the platform.
  if (machine.MmioDeviceAt(kControllerMailboxAddress) == nullptr) {
    parts->mailbox.Reset();
    parts->mailbox.ClearCommands();
    if (!machine.MapMmio(kControllerMailboxAddress, kControllerMailboxSize, &parts->mailbox))
      std::fprintf(stderr, "default board: the controller mailbox overlaps another device\n");
  } else {
    parts->mailbox.Reset();
  }
  Core& core = platform.GetCore();
  // Must come before the DMA protection change, which edits the variable this call provides.
  PutBoardSetupVariables(core.Variables());
  if (config.dmaProtection) {
    const Variable* saSetup = core.Variables().Find(u"SaSetup", kBoardSaSetupGuid);
    // Changes one byte and keeps the variable's size and attributes. An absent variable, or one
    // too short to hold the byte, is left alone. The bytes are copied out before Put, which
    // replaces what the pointer refers to.
    if (saSetup != nullptr && saSetup->data.size() > kSaSetupByteDmaProtection) {
      std::vector<uint8_t> data = saSetup->data;
      data[kSaSetupByteDmaProtection] = *config.dmaProtection;
      core.Variables().Put(u"SaSetup", kBoardSaSetupGuid, saSetup->attributes, data);
    }
  }
  machine.PmBlock().SetSmiEnable(config.smiEnable);
  platform.Pcd().SetBool(kPcdInvalidMemoryPopulation, config.invalidMemoryPopulation);
  platform.Pcd().Set32Ex(kChipsetPcdTokenSpace, kPcdPciExpressWindowSize, kPciExpressSegment0Size);
  parts->saveState.Install(core);
  parts->dataArea.Install(core);

  // The host bridge's high MMIO window, where 64-bit BARs are placed; an aperture placed outside
  // the memory the map describes gets a range of its own.
  MemorySpaceMap& gcd = core.MemorySpace();
  // Attributes are set only when the range was added here. If the range is already described, the
  // attributes it has remain.
  if (gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kHighMmioBase, kHighMmioSize, kMmioCapabilities) == EFI_SUCCESS)
    gcd.SetMemorySpaceAttributes(kHighMmioBase, kHighMmioSize, EFI_MEMORY_UC);
  // An aperture inside the high window above is already covered by that range, and adding it again
  // is refused; in that case it keeps the window's uncached setting.
  if (const MtrrBoardConfig* mtrr = MtrrConfig(platform.GetBoard()); mtrr != nullptr && mtrr->graphicsDevice &&
      gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, mtrr->apertureBase, mtrr->apertureSize,
                         kMmioCapabilities) == EFI_SUCCESS)
    gcd.SetMemorySpaceAttributes(mtrr->apertureBase, mtrr->apertureSize, EFI_MEMORY_UC);
  // Comes after the map edits above so that they do not stay in the map's record of changes.
  gcd.ClearChanges();
  // The ports and controllers live in the machine's bus and survive a reboot, and attaching them
  // again would find their addresses taken and add null slots to the lists.
  if (!parts->linkDevicesAttached) {
    AttachLinkDevices(platform, config, *parts);
    parts->linkDevicesAttached = true;
  }
  // What the last boot recorded must not show up in this boot's report, so the per-boot records
  // start empty again.
  parts->enumerated = false;
  parts->apertureAtEnumeration.clear();
  parts->consoleIn.Install(core, machine, config.keys);
  parts->promptPhaseReached = false;
  parts->promptPhaseText.clear();
  parts->promptPhaseTextTaken = false;
  if (config.cpuArchProtocol) {
    parts->cpuArch.Install(core);
    // The scripted answers are loaded anew on each boot, so a reboot sees the same sequence from
    // its start.
    parts->cpuArch.AnswerNext(config.setMemoryAttributesAnswers);
  }
}

namespace {

// The PCI bus driver, during the connect phase: the graphics device's BAR as assigned and its
// size register, then the enumeration-complete protocol.
void CompletePciEnumeration(Platform& platform) {
  ChipsetSetup* setup = SetupOf(platform);
  if (setup == nullptr) return;
  const ChipsetBoardConfig& config = *ChipsetConfig(platform.GetBoard());
  ChipsetComponents& parts = *setup->parts;
  if (PciFunction* graphics = platform.GetMachine().Pci().Find(kGraphicsAddress)) {
    const MtrrBoardConfig* mtrr = MtrrConfig(platform.GetBoard());
    const uint64_t size = mtrr != nullptr ? mtrr->apertureSize : kApertureSizeUnit;
    // The register holds the number of 128 MiB units less one. An aperture of 256 MiB gives 2 - 1
    // = 1, stored as 0x10000. Five bits are kept, so 32 units, or 4 GiB, is the most it can
    // express; an explicit code replaces the calculation.
    const uint32_t code = config.apertureSizeCode ? *config.apertureSizeCode
                                                  : static_cast<uint32_t>(size / kApertureSizeUnit - 1);
    graphics->Set32(kGraphicsApertureSizeRegister, (code & 0x1F) << 16);
    // A configured address is written as two 32-bit halves of a 64-bit BAR: 0x4010000000 becomes
    // 0x10000000 in the low register and 0x40 in the high one. Without it the BAR keeps what the
    // device already holds.
    if (config.apertureBar) {
      graphics->SetWritableMask(kGraphicsApertureBar, 4, 0xFFFFFFFF);
      graphics->SetWritableMask(kGraphicsApertureBarHigh, 4, 0xFFFFFFFF);
      graphics->Set32(kGraphicsApertureBar, static_cast<uint32_t>(*config.apertureBar));
      graphics->Set32(kGraphicsApertureBarHigh, static_cast<uint32_t>(*config.apertureBar >> 32));
    }
    // Reads back from the device what a driver would find there, so the report and the driver
    // start from the same values. The low four bits of a memory BAR are flags and not part of the
    // address.
    parts.apertureBase = (static_cast<uint64_t>(graphics->Get32(kGraphicsApertureBarHigh)) << 32 |
                          graphics->Get32(kGraphicsApertureBar)) & ~0xFull;
    parts.apertureLength = (static_cast<uint64_t>((graphics->Get32(kGraphicsApertureSizeRegister) >> 16) & 0x1F) + 1) *
                           kApertureSizeUnit;
  }
  // The snapshot has to be taken before the protocol is installed, because a driver notified by
  // that installation may change the aperture's attributes at once, and the "before" view would
  // then show the result.
  parts.apertureAtEnumeration = platform.GetCore().MemorySpace().Descriptors();
  parts.enumerated = true;
  if (config.pciEnumerationComplete)
    platform.GetCore().RunAs("PCI bus driver", [&] {
      // The protocol has no interface; the presence of its GUID is the whole signal. A
      // configuration that turns it off still completes enumeration for the report but never tells
      // the drivers.
      platform.GetCore().InstallProtocol(nullptr, EFI_PCI_ENUMERATION_COMPLETE_GUID, nullptr);
    });
}

}  // namespace

// The configuration lives inside the HOB step, so the pointer is good only while that step stays
// in this board's list. A copy of the board has a configuration of its own, and edits through this
// pointer do not reach it. Null means the board has no chipset defaults.
ChipsetBoardConfig* ChipsetConfig(Board& board) {
  for (auto& add : board.hobs)
    if (auto* hobs = add.target<ChipsetHobs>()) return &hobs->config;
  return nullptr;
}

std::vector<uint8_t> DiscreteControllerHobData(const std::vector<LinkControllerSlot>& slots) {
  // Eight zero bytes, then two entries of 32 bytes, 72 bytes in all. Slot 0 fills bytes 8 to 10
  // and slot 1 bytes 40 to 42. Further slots have no place in the HOB, though AttachLinkDevices
  // still gives them hardware. Unused entries stay zero.
  std::vector<uint8_t> data(8 + 2 * 32, 0);
  for (size_t i = 0; i < slots.size() && i < 2; ++i) {
    data[8 + 32 * i] = slots[i].hobEnable;
    data[8 + 32 * i + 1] = slots[i].rootPortKind;
    data[8 + 32 * i + 2] = slots[i].rootPortNumber;
  }
  return data;
}

ConsoleInput* ConsoleInputOf(Platform& platform) {
  ChipsetSetup* setup = SetupOf(platform);
  return setup ? &setup->parts->consoleIn : nullptr;
}

// Plain characters become keys with a character, and names in angle brackets become keys with a
// scan code. "x<Esc>y" gives three keys: x, scan code 0x17, y. A "<" always opens a name, so it
// cannot be typed itself, and names must match in case. On false, the keys read before the bad
// part remain in *keys.
bool ParseKeyScript(const std::string& text, std::vector<ScriptedKey>* keys) {
  static const struct {
    const char* name;
    uint16_t scan;
  } kScanKeys[] = {{"Up", 0x01},  {"Down", 0x02}, {"Right", 0x03}, {"Left", 0x04}, {"Esc", 0x17},
                   {"F1", 0x0B},  {"F2", 0x0C},   {"F3", 0x0D},    {"F4", 0x0E},   {"F5", 0x0F},
                   {"F6", 0x10},  {"F7", 0x11},   {"F8", 0x12},    {"F9", 0x13},   {"F10", 0x14}};
  keys->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') {
      // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
      // 0x00E9 and not 0xFFE9.
      keys->push_back({0, static_cast<char16_t>(static_cast<unsigned char>(text[i]))});
      continue;
    }
    const size_t close = text.find('>', i);
    if (close == std::string::npos) return false;
    const std::string name = text.substr(i + 1, close - i - 1);
    bool known = false;
    for (const auto& k : kScanKeys)
      if (name == k.name) {
        keys->push_back({k.scan, 0});
        known = true;
      }
    if (!known) return false;
    // Moves to the closing bracket, and the loop's own step then goes to the character after it.
    i = close;
  }
  return true;
}

// The index is that of the slot in linkControllers. Null covers a board without this chipset, an
// index out of range (any index before the devices are attached) and a slot without hardware.
PcieRootPort* LinkRootPortOf(Platform& platform, size_t index) {
  ChipsetSetup* setup = SetupOf(platform);
  if (setup == nullptr || index >= setup->parts->rootPorts.size()) return nullptr;
  return setup->parts->rootPorts[index];
}

// Returns the object even when the configuration leaves the protocol uninstalled, so a non-null
// result does not mean that drivers can find it.
CpuArch* CpuArchOf(Platform& platform) {
  ChipsetSetup* setup = SetupOf(platform);
  return setup ? &setup->parts->cpuArch : nullptr;
}

// Registers the whole chipset with the board: the configuration and HOB, the setup step, one group
// of steps for each phase it takes part in, and the report. The setup step cannot work without the
// HOB step, which holds its configuration, so the two belong together.
void AddChipsetDefaults(Board& board) {
  RegisterChipsetGuidNames();
  board.cmos[kBoardCmosSetupSwitch] = 1;
  board.hobs.push_back(ChipsetHobs{});
  board.setup.push_back(ChipsetSetup{});
  // What the drivers will find, for the report's before-and-after view.
  board.steps[Phase::DriverEntry].push_back(ApplyIdentification);
  // Registered after ApplyIdentification in the same phase. Reading the variables here and not in
  // the setup step picks up what later setup steps changed.
  board.steps[Phase::DriverEntry].push_back([](Platform& platform) {
    ChipsetSetup* setup = SetupOf(platform);
    if (setup == nullptr) return;
    VariableStore& vars = platform.GetCore().Variables();
    setup->parts->setupAtEntry = Contents(vars, u"Setup", kBoardSetupGuid);
    setup->parts->saSetupAtEntry = Contents(vars, u"SaSetup", kBoardSaSetupGuid);
  });
  board.steps[Phase::Connect].push_back(CompletePciEnumeration);
  // The boot manager's consoles as the prompt finds them.
  board.steps[Phase::AllDriversConnected].push_back([](Platform& platform) {
    ChipsetSetup* setup = SetupOf(platform);
    const ChipsetBoardConfig* config = ChipsetConfig(platform.GetBoard());
    if (setup == nullptr || config == nullptr) return;
    Core& core = platform.GetCore();
    EFI_SYSTEM_TABLE* st = core.SystemTable();
    // Replaces a handle together with its interface, so the system table never has one without the
    // other. A console that stays is passed its own current values.
    if (!config->consoleInput || !config->consoleOutput)
      core.SetConsoles(config->consoleInput ? st->ConsoleInHandle : nullptr, config->consoleInput ? st->ConIn : nullptr,
                       config->consoleOutput ? st->ConsoleOutHandle : nullptr,
                       config->consoleOutput ? st->ConOut : nullptr);
    // Marks the end of the output so far, after the consoles are settled. What is written beyond
    // this point counts as the prompt's text.
    const TextOutput* out = ConsoleTextOutput(core);
    setup->parts->consoleWrittenBefore = out ? out->Written().size() : 0;
    setup->parts->promptPhaseReached = true;
  });
  board.steps[Phase::ReadyToBoot].push_back([](Platform& platform) {
    ChipsetSetup* setup = SetupOf(platform);
    if (setup == nullptr || !setup->parts->promptPhaseReached) return;
    ChipsetComponents& parts = *setup->parts;
    const TextOutput* out = ConsoleTextOutput(platform.GetCore());
    if (out != nullptr && out->Written().size() > parts.consoleWrittenBefore)
      parts.promptPhaseText = out->Written().substr(parts.consoleWrittenBefore);
    // Set even when nothing was written. PromptJson then reports an empty prompt and does not fall
    // back to the live output, which by now may hold text of later phases.
    parts.promptPhaseTextTaken = true;
  });
  board.reports.push_back({"chipset",
                           [](Platform& platform) {
                             ChipsetSetup* setup = SetupOf(platform);
                             return setup ? BuildChipsetSection(platform, *setup->parts) : json::object();
                           },
                           RenderChipsetSection, nullptr});
}

}  // namespace emu
