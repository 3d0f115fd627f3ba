// The default board: the platform controller and its command mailbox, the setup variables, the
// chipset PCDs, the S3 save-state protocol and the platform data area; the processor's
// architectural protocol, the high MMIO window and the PCI bus driver's enumeration at the
// connect phase; the scripted console input; the discrete link controllers behind their root
// ports with the sideband registers and the discrete-controller HOB (the report section that
// shows what the board driver did with them is in platform/areas/chipset/chipset_section.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/areas/chipset/chipset_section.h"
#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boot/board.h"
#include "platform/boot/per_platform_state.h"
#include "platform/text/published_guids.h"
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
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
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
#include "support/board_memory_map.h"

namespace emu {
namespace {

using nlohmann::json;

constexpr UINTN kPcdPciExpressWindowSize = 0x200001;
constexpr uint32_t kPciExpressSegment0Size = 0x10000000;  // 256 buses of segment 0
constexpr uint16_t kBoardVendorId = 0x7A5C;
constexpr uint16_t kLinkControllerVendorId = 0x7A5D;  // the link controllers' maker

const EFI_GUID kDiscreteControllerHobGuid = Guid("c2d628a1-dd7a-4865-a8ec-8961f357f863");
constexpr uint16_t kRootPortDeviceId = 0x7A30;
constexpr uint64_t kSidebandStride = 0x10000;
constexpr uint8_t kFirstRootPortSideband = 0x80;
constexpr size_t kRootPortGroups = 6;
constexpr uint8_t kRootPortGroupDevices[kRootPortGroups] = {28, 28, 29, 29, 27, 27};
constexpr PciAddress kProcessorRootPorts[] = {{0, 0, 6, 0}, {0, 0, 1, 0}, {0, 0, 6, 2}};

uint32_t SidebandMap(const ChipsetBoardConfig& config, size_t group) {
  auto it = config.sidebandFunctionMaps.find(static_cast<uint8_t>(kFirstRootPortSideband + group));
  if (it != config.sidebandFunctionMaps.end()) return it->second;
  return group % 2 == 0 ? 0x3210 : 0x7654;
}

// Where the hardware of a slot is: the root port its HOB entry names, if the board has one there.
std::optional<PciAddress> RootPortAddress(const ChipsetBoardConfig& config, const LinkControllerSlot& slot) {
  const size_t n = slot.rootPortNumber;
  if (slot.rootPortKind == 2 && n >= 1 && n <= std::size(kProcessorRootPorts)) return kProcessorRootPorts[n - 1];
  if (slot.rootPortKind == 1 && n >= 1 && n <= 4 * kRootPortGroups) {
    const size_t i = n - 1, group = i / 4;
    const uint8_t function = static_cast<uint8_t>((SidebandMap(config, group) >> (4 * (i % 4))) & 7);
    return PciAddress{0, 0, kRootPortGroupDevices[group], function};
  }
  return std::nullopt;
}

void AttachLinkDevices(Platform& platform, const ChipsetBoardConfig& config, ChipsetComponents& parts) {
  Machine& machine = platform.GetMachine();
  for (size_t group = 0; group < kRootPortGroups; ++group) {
    auto reg = std::make_unique<RegisterBlock>(4);
    reg->SetPowerOn(0, 4, SidebandMap(config, group));
    if (!machine.MapMmio(kSidebandBase + (kFirstRootPortSideband + group) * kSidebandStride, 4, reg.get()))
      std::fprintf(stderr, "default board: a sideband register overlaps another device\n");
    parts.sideband.push_back(std::move(reg));
  }
  for (const LinkControllerSlot& slot : config.linkControllers) {
    const std::optional<PciAddress> at = RootPortAddress(config, slot);
    if (!slot.fitted || !at || machine.Pci().Find(*at) != nullptr) {
      parts.rootPorts.push_back(nullptr);
      parts.rootPortAddresses.push_back(at.value_or(PciAddress{}));
      continue;
    }
    auto port =
        std::make_unique<PcieRootPort>(machine.Clock(), kBoardVendorId, kRootPortDeviceId, slot.rootPortKind == 2);
    auto controller = std::make_unique<DiscreteLinkController>(machine.Clock(), kLinkControllerVendorId, slot.deviceId);
    controller->SetSecurityLevel(slot.securityLevel);
    controller->SetNeverAnswers(slot.neverAnswers);
    controller->SetMailboxAllOnes(slot.mailboxAllOnes);
    controller->SetStartDelayMicroseconds(slot.startDelayMicroseconds);
    port->SetBusNumbers(slot.secondaryBus, slot.subordinateBus);
    port->SetNeverTrains(slot.neverTrains);
    port->SetLinkDisabled(slot.linkDisabled);
    port->SetDevice(std::move(controller));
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
  if (config->processorSignature)
    for (size_t i = 0; i < machine.CpuCount(); ++i) {
      CpuidResult leaf1 = machine.CpuAt(i).Cpuid(1, 0);
      leaf1.eax = *config->processorSignature;
      machine.CpuAt(i).SetCpuid(1, leaf1);
    }
  if (config->hostBridgeDeviceId)
    if (PciFunction* bridge = machine.Pci().Find(kHostBridgeAddress))
      bridge->Set16(kPciDeviceId, *config->hostBridgeDeviceId);
  if (config->platformControllerDeviceId) {
    PciFunction* pch = machine.Pci().Find(kPlatformControllerAddress);
    if (pch == nullptr) pch = &machine.Pci().Attach(kPlatformControllerAddress, kBoardVendorId, 0);
    pch->Set16(kPciDeviceId, *config->platformControllerDeviceId);
  }
}

// The high MMIO window the PCI host bridge gives 64-bit BARs: [256 GiB, 512 GiB).
constexpr uint64_t kApertureSizeUnit = 0x8000000;  // 128 MiB
constexpr EFI_MEMORY_ATTRIBUTES kMmioCapabilities =
    EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_RUNTIME;

// Holds the configuration by value, so that it travels with copies of the board, and the
// components of one platform, made afresh when the board is copied into a platform.
struct ChipsetSetup {
  PerPlatformState<ChipsetComponents> parts;
  ChipsetSetup() = default;
  void operator()(Platform& platform) const;
};

// The configuration, by value in the board's HOB step, and the discrete-controller HOB it gives.
struct ChipsetHobs {
  ChipsetBoardConfig config;
  void operator()(HobListBuilder& hobs) const {
    if (config.linkControllers.empty() && !config.discreteControllerHob) return;
    const std::vector<uint8_t> data = config.discreteControllerHob ? *config.discreteControllerHob
                                                                   : DiscreteControllerHobData(config.linkControllers);
    hobs.AddGuid(kDiscreteControllerHobGuid, data.data(), data.size());
  }
};

ChipsetSetup* SetupOf(Platform& platform) {
  for (auto& step : platform.GetBoard().setup)
    if (auto* setup = step.target<ChipsetSetup>()) return setup;
  return nullptr;
}

std::vector<uint8_t> Contents(VariableStore& vars, const char16_t* name, const EFI_GUID& guid) {
  const Variable* v = vars.Find(name, guid);
  return v ? v->data : std::vector<uint8_t>{};
}

void RegisterChipsetGuidNames() {
  RegisterGuidName(kBoardSetupGuid, "board setup variables");
  RegisterGuidName(kBoardSaSetupGuid, "board SA setup variables");
  RegisterGuidName(kBoardSetupRewriteHobGuid, "Setup rewrite HOB");
  RegisterGuidName(published::PLATFORM_DATA_AREA_PROTOCOL_GUID, "platform data-area protocol");
  RegisterGuidName(published::EFI_S3_SAVE_STATE_PROTOCOL_GUID, "EFI_S3_SAVE_STATE_PROTOCOL");
  RegisterGuidName(kChipsetPcdTokenSpace, "chipset PCD token space");
  RegisterGuidName(published::EFI_PCI_ENUMERATION_COMPLETE_GUID, "EFI_PCI_ENUMERATION_COMPLETE_PROTOCOL");
  RegisterGuidName(published::EFI_CPU_ARCH_PROTOCOL_GUID, "EFI_CPU_ARCH_PROTOCOL");
  RegisterGuidName(published::EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_INPUT_PROTOCOL");
  RegisterGuidName(kDiscreteControllerHobGuid, "discrete-controller HOB");
}

}  // namespace

void ChipsetSetup::operator()(Platform& platform) const {
  const ChipsetBoardConfig& config = *ChipsetConfig(platform.GetBoard());
  Machine& machine = platform.GetMachine();
  // The machine outlives a reboot; the mailbox is mapped once and reset with the platform.
  if (machine.MmioDeviceAt(kControllerMailboxBase) == nullptr) {
    parts->mailbox.Reset();
    parts->mailbox.ClearCommands();
    if (!machine.MapMmio(kControllerMailboxBase, kControllerMailboxSize, &parts->mailbox))
      std::fprintf(stderr, "default board: the controller mailbox overlaps another device\n");
  } else {
    parts->mailbox.Reset();
  }
  Core& core = platform.GetCore();
  PutBoardSetupVariables(core.Variables());
  if (config.dmaProtection) {
    const Variable* saSetup = core.Variables().Find(u"SaSetup", kBoardSaSetupGuid);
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
  if (gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kLargeWindowBase, kLargeWindowLength, kMmioCapabilities) ==
      EFI_SUCCESS)
    gcd.SetMemorySpaceAttributes(kLargeWindowBase, kLargeWindowLength, EFI_MEMORY_UC);
  if (const MtrrBoardConfig* mtrr = MtrrConfig(platform.GetBoard());
      mtrr != nullptr && mtrr->graphicsDevice &&
      gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, mtrr->apertureBase, mtrr->apertureSize, kMmioCapabilities) ==
          EFI_SUCCESS)
    gcd.SetMemorySpaceAttributes(mtrr->apertureBase, mtrr->apertureSize, EFI_MEMORY_UC);
  gcd.ClearChanges();
  if (!parts->linkDevicesAttached) {
    AttachLinkDevices(platform, config, *parts);
    parts->linkDevicesAttached = true;
  }
  parts->enumerated = false;
  parts->apertureAtEnumeration.clear();
  parts->consoleIn.Install(core, machine, config.keys);
  parts->promptPhaseReached = false;
  parts->promptPhaseText.clear();
  parts->promptPhaseTextTaken = false;
  if (config.cpuArchProtocol) {
    parts->cpuArch.Install(core, &machine);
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
    const uint32_t code =
        config.apertureSizeCode ? *config.apertureSizeCode : static_cast<uint32_t>(size / kApertureSizeUnit - 1);
    graphics->Set32(kGraphicsApertureSizeRegister, (code & 0x1F) << 16);
    if (config.apertureBar) {
      graphics->SetWritableMask(kGraphicsApertureBar, 4, 0xFFFFFFFF);
      graphics->SetWritableMask(kGraphicsApertureBarHigh, 4, 0xFFFFFFFF);
      graphics->Set32(kGraphicsApertureBar, static_cast<uint32_t>(*config.apertureBar));
      graphics->Set32(kGraphicsApertureBarHigh, static_cast<uint32_t>(*config.apertureBar >> 32));
    }
    parts.apertureBase = (static_cast<uint64_t>(graphics->Get32(kGraphicsApertureBarHigh)) << 32 |
                          graphics->Get32(kGraphicsApertureBar)) &
                         ~0xFull;
    parts.apertureLength =
        (static_cast<uint64_t>((graphics->Get32(kGraphicsApertureSizeRegister) >> 16) & 0x1F) + 1) * kApertureSizeUnit;
  }
  parts.apertureAtEnumeration = platform.GetCore().MemorySpace().Descriptors();
  parts.enumerated = true;
  if (config.pciEnumerationComplete)
    platform.GetCore().RunAs("PCI bus driver", [&] {
      platform.GetCore().InstallProtocol(nullptr, published::EFI_PCI_ENUMERATION_COMPLETE_GUID, nullptr);
    });
}

}  // namespace

ChipsetComponents* ChipsetPartsOf(Platform& platform) {
  ChipsetSetup* setup = SetupOf(platform);
  return setup ? setup->parts.get() : nullptr;
}

ChipsetBoardConfig* ChipsetConfig(Board& board) {
  for (auto& add : board.hobs)
    if (auto* hobs = add.target<ChipsetHobs>()) return &hobs->config;
  return nullptr;
}

std::vector<uint8_t> DiscreteControllerHobData(const std::vector<LinkControllerSlot>& slots) {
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

namespace {
const struct {
  const char* name;
  uint16_t scan;
} kScanKeys[] = {{"Up", 0x01}, {"Down", 0x02}, {"Right", 0x03}, {"Left", 0x04}, {"Esc", 0x17},
                 {"F1", 0x0B}, {"F2", 0x0C},   {"F3", 0x0D},    {"F4", 0x0E},   {"F5", 0x0F},
                 {"F6", 0x10}, {"F7", 0x11},   {"F8", 0x12},    {"F9", 0x13},   {"F10", 0x14}};
}  // namespace

std::string KeyScriptText(const std::vector<ScriptedKey>& keys) {
  std::string text;
  for (const ScriptedKey& k : keys) {
    if (k.scanCode == 0) {
      text += static_cast<char>(k.unicodeChar);
      continue;
    }
    const char* name = nullptr;
    for (const auto& s : kScanKeys)
      if (s.scan == k.scanCode) name = s.name;
    text += name != nullptr ? std::string("<") + name + ">" : std::string("?");
  }
  return text;
}

bool ParseKeyScript(const std::string& text, std::vector<ScriptedKey>* keys, std::string* problem) {
  auto refuse = [&](const std::string& what) {
    if (problem != nullptr) {
      std::string names;
      for (const auto& k : kScanKeys) names += std::string(names.empty() ? "<" : ", <") + k.name + ">";
      *problem = what + "; the key names are " + names;
    }
    return false;
  };
  keys->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') {
      keys->push_back({0, static_cast<char16_t>(static_cast<unsigned char>(text[i]))});
      continue;
    }
    const size_t close = text.find('>', i);
    if (close == std::string::npos) return refuse("\"" + text.substr(i) + "\" has no closing '>'");
    const std::string name = text.substr(i + 1, close - i - 1);
    bool known = false;
    for (const auto& k : kScanKeys)
      if (name == k.name) {
        keys->push_back({k.scan, 0});
        known = true;
      }
    if (!known) return refuse("no key named \"<" + name + ">\"");
    i = close;
  }
  return true;
}

PcieRootPort* LinkRootPortOf(Platform& platform, size_t index) {
  ChipsetSetup* setup = SetupOf(platform);
  if (setup == nullptr || index >= setup->parts->rootPorts.size()) return nullptr;
  return setup->parts->rootPorts[index];
}

CpuArch* CpuArchOf(Platform& platform) {
  ChipsetSetup* setup = SetupOf(platform);
  return setup ? &setup->parts->cpuArch : nullptr;
}

void AddChipsetDefaults(Board& board) {
  RegisterChipsetGuidNames();
  board.cmos[kBoardCmosSetupSwitch] = 1;
  board.hobs.push_back(ChipsetHobs{});
  board.setup.push_back(ChipsetSetup{});
  // What the drivers will find, for the report's before-and-after view.
  board.steps[Phase::DriverEntry].push_back(ApplyIdentification);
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
    if (!config->consoleInput || !config->consoleOutput)
      core.SetConsoles(config->consoleInput ? st->ConsoleInHandle : nullptr, config->consoleInput ? st->ConIn : nullptr,
                       config->consoleOutput ? st->ConsoleOutHandle : nullptr,
                       config->consoleOutput ? st->ConOut : nullptr);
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
    parts.promptPhaseTextTaken = true;
  });
  board.reports.push_back(ChipsetReportContributor());
}

}  // namespace emu
