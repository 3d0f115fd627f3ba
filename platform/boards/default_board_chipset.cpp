// The default board: the platform controller and its command mailbox, the setup variables, the
// chipset PCDs, the S3 save-state protocol and the platform data area; and the report section
// that shows what the board driver did with them.
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/boards/board.h"
#include "platform/report/boot_report.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/memory_space_map.h"
#include "platform/core/variable_store.h"
#include "platform/machine/controller_mailbox.h"
#include "platform/machine/machine.h"
#include "platform/report/guid_names.h"
#include "platform/report/status_text.h"
#include "platform/services/board_setup_variables.h"
#include "platform/services/pcd_database.h"
#include "platform/services/platform_data_area.h"
#include "platform/services/s3_save_state.h"
#include "support/uefi/memory.h"
#include "support/uefi/pci_enumeration_complete.h"
#include "support/uefi/s3_save_state.h"

namespace emu {
namespace {

using nlohmann::json;

// The PCDs of this board's chipset.
constexpr UINTN kPcdInvalidMemoryPopulation = 502;  // token PCD boolean
constexpr EFI_GUID kChipsetPcdTokenSpace = {
    0x977c97c1, 0x47e1, 0x4b6b, {0x96, 0x69, 0x43, 0x66, 0x99, 0xcb, 0xe4, 0x5b}};
constexpr UINTN kPcdPciExpressWindowSize = 0x200001;
constexpr uint32_t kPciExpressSegment0Size = 0x10000000;  // 256 buses of segment 0
constexpr uint64_t kPciExpressWindowBase = 0xC0000000;
constexpr size_t kRegisterTableEntries = 48;

// What the components of this board keep between the boot's steps and its report.
struct ChipsetComponents {
  ControllerMailbox mailbox;
  S3SaveState saveState;
  PlatformDataArea dataArea;
  // "Setup" and "SaSetup" as the drivers found them (empty when absent).
  std::vector<uint8_t> setupAtEntry, saSetupAtEntry;
};



std::vector<uint8_t> Contents(VariableStore& vars, const char16_t* name, const EFI_GUID& guid) {
  const Variable* v = vars.Find(name, guid);
  return v ? v->data : std::vector<uint8_t>{};
}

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

json BuildChipsetSection(Platform& platform, ChipsetComponents& parts) {
  Core& core = platform.GetCore();
  json section;
  section["setup_writes"] = {
      {"Setup", SetupWrites(platform, u"Setup", kBoardSetupGuid, parts.setupAtEntry)},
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
    window.push_back({{"base", d.BaseAddress}, {"length", d.Length}, {"attributes", MemoryAttributeText(d.Attributes)}});
  }
  section["pci_express_window"] = window;

  json script = json::array();
  for (const BootScriptEntry& e : parts.saveState.Calls())
    script.push_back({{"agent", e.agent}, {"member", e.member}, {"opcode", e.opcode}, {"width", e.width},
                      {"address", e.address}, {"values", e.values}, {"status", StatusText(e.status)}});
  section["s3_boot_script"] = script;
  return section;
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
      if (changes.empty()) out += "contents unchanged\n";
      else out += std::to_string(changes.size()) + (changes.size() == 1 ? " byte changed\n" : " bytes changed\n");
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
  for (const auto& e : s["s3_boot_script"])
    out += "      " + e["member"].get<std::string>() + " opcode " + std::to_string(e["opcode"].get<uint64_t>()) +
           " width " + std::to_string(e["width"].get<uint32_t>()) + " at " + Hex(e["address"].get<uint64_t>()) +
           " by " + e["agent"].get<std::string>() + " -> " + e["status"].get<std::string>() + "\n";
  return out;
}

void RegisterChipsetGuidNames() {
  RegisterGuidName(kBoardSetupGuid, "board setup variables");
  RegisterGuidName(kBoardSaSetupGuid, "board SA setup variables");
  RegisterGuidName(kBoardSetupRewriteHobGuid, "Setup rewrite HOB");
  RegisterGuidName(PLATFORM_DATA_AREA_PROTOCOL_GUID, "platform data-area protocol");
  RegisterGuidName(EFI_S3_SAVE_STATE_PROTOCOL_GUID, "EFI_S3_SAVE_STATE_PROTOCOL");
  RegisterGuidName(kChipsetPcdTokenSpace, "chipset PCD token space");
  RegisterGuidName(EFI_PCI_ENUMERATION_COMPLETE_GUID, "EFI_PCI_ENUMERATION_COMPLETE_PROTOCOL");
}

}  // namespace

void AddChipsetDefaults(Board& board) {
  RegisterChipsetGuidNames();
  auto parts = std::make_shared<ChipsetComponents>();
  board.cmos[kBoardCmosSetupSwitch] = 1;

  board.setup.push_back([parts](Platform& platform) {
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
    PutBoardSetupVariables(core.Variables());
    platform.Pcd().SetBool(kPcdInvalidMemoryPopulation, false);
    platform.Pcd().Set32Ex(kChipsetPcdTokenSpace, kPcdPciExpressWindowSize, kPciExpressSegment0Size);
    parts->saveState.Install(core);
    parts->dataArea.Install(core);
  });
  // What the drivers will find, for the report's before-and-after view.
  board.steps[Phase::DriverEntry].push_back([parts](Platform& platform) {
    VariableStore& vars = platform.GetCore().Variables();
    parts->setupAtEntry = Contents(vars, u"Setup", kBoardSetupGuid);
    parts->saSetupAtEntry = Contents(vars, u"SaSetup", kBoardSaSetupGuid);
  });
  board.reports.push_back({"chipset",
                           [parts](Platform& platform) { return BuildChipsetSection(platform, *parts); },
                           RenderChipsetSection, nullptr});
}

}  // namespace emu
