// A log of the firmware services the board driver calls, in order, interleaved with the POST codes
// it writes: the boot services, runtime services and DXE services the main sequence uses are
// wrapped in the core's tables (and the status-code router's Register), each call noted when the
// board driver makes it, then passed on unchanged.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/status_code_router.h"
#include "platform/machine/machine.h"
#include "platform/text/guid_names.h"
#include "platform/report/boot_report.h"
#include "support/uefi/all_drivers_connected.h"
#include "support/uefi/graphics_driver_version.h"
#include "support/uefi/pci_enumeration_complete.h"
#include "support/uefi/platform_data_area.h"
#include "support/uefi/pxe_base_code.h"
#include "support/uefi/s3_save_state.h"
#include "support/uefi/status_code.h"

namespace scenario {

class BoardCallLog {
 public:
  // Calls are kept when the core's current agent has this name. Calls by other agents pass through
  // the same wrappers without an entry.
  static constexpr const char* kAgent = "BoardPlatformDxe";

  // Adds the wrapping to the board: it is applied to every core the platform builds.
  explicit BoardCallLog(emu::Board& board) {
    // The callback captures this, so the log has to stay at the same address for as long as the
    // board may build a platform.
    board.setup.push_back([this](emu::Platform& platform) { Wrap(platform); });
  }
  ~BoardCallLog() {
    // If a later log has taken over, active_ belongs to it and must be left alone.
    if (active_ == this) active_ = nullptr;
  }
  // A copy would not be the object that active_ and the setup callback point to, so it would
  // record no calls.
  BoardCallLog(const BoardCallLog&) = delete;
  BoardCallLog& operator=(const BoardCallLog&) = delete;

  const std::vector<std::string>& Entries() {
    // Picks up POST codes written after the last wrapped call. This reads the machine, so the
    // platform must still be alive when the log is read.
    Flush();
    return entries_;
  }
  size_t Count(const std::string& entry) {
    const auto& e = Entries();
    return static_cast<size_t>(std::count(e.begin(), e.end(), entry));
  }
  // True when `expected` appears in the log in this order (other calls may lie between).
  bool HasInOrder(const std::vector<std::string>& expected, std::string* missing) {
    // A single forward pass over the log. With a log of A, B, C, the expectation {A, C} holds,
    // while {C, A} fails and reports A as missing.
    const auto& e = Entries();
    size_t at = 0;
    for (const std::string& want : expected) {
      while (at < e.size() && e[at] != want) ++at;
      if (at == e.size()) {
        *missing = want;
        return false;
      }
      // Steps past the match, so an entry expected twice must appear twice in the log.
      ++at;
    }
    return true;
  }
  std::string Text() {
    std::string out;
    for (const auto& e : Entries()) out += "  " + e + "\n";
    return out;
  }

  static std::string Name(const EFI_GUID* guid) {
    // CreateEventEx may be called without an event group, which arrives here as a null pointer.
    if (guid == nullptr) return "(null)";
    const std::pair<EFI_GUID, const char*> names[] = {
        {EFI_S3_SAVE_STATE_PROTOCOL_GUID, "S3SaveState"},
        {ALL_DRIVERS_CONNECTED_PROTOCOL_GUID, "AllDriversConnected"},
        {EFI_PXE_BASE_CODE_PROTOCOL_GUID, "PxeBaseCode"},
        {GRAPHICS_DRIVER_VERSION_PROTOCOL_GUID, "GraphicsDriverVersion"},
        {EFI_PCI_ENUMERATION_COMPLETE_GUID, "PciEnumerationComplete"},
        {PLATFORM_DATA_AREA_PROTOCOL_GUID, "PlatformDataArea"},
        {EFI_RSC_HANDLER_PROTOCOL_GUID, "RscHandler"},
        {EFI_EVENT_GROUP_READY_TO_BOOT, "ReadyToBoot"},
        {EFI_END_OF_DXE_EVENT_GROUP_GUID, "EndOfDxe"},
        {EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE, "VirtualAddressChange"},
    };
    // A GUID outside the table falls through to its text form, so it still gives a usable entry.
    for (const auto& [g, n] : names)
      if (GuidEquals(g, *guid)) return n;
    return emu::GuidText(*guid);
  }

 private:
  // A patched service table gets its CRC again, as a table a core hands out must have.
  static void Reseal(EFI_TABLE_HEADER* header) {
    // The CRC is defined over the table with its own field set to zero, so the field is cleared
    // before the sum is taken.
    header->CRC32 = 0;
    header->CRC32 = emu::Crc32(header, header->HeaderSize);
  }
  // Each table is copied before its pointers are replaced, and resealed after. Copied later, the
  // saved pointers would be the wrappers themselves and a call would recurse without end. A
  // further platform overwrites the saved copies, so one platform at a time can be logged.
  void Wrap(emu::Platform& platform) {
    active_ = this;
    platform_ = &platform;
    // Starts at the current end of the machine's outputs, so POST codes written before the
    // wrapping stay out of the log.
    outputsSeen_ = platform.GetMachine().Outputs().size();
    emu::Core& core = platform.GetCore();
    EFI_BOOT_SERVICES* bs = core.BootServices();
    bs_ = *bs;
    bs->LocateProtocol = LocateProtocol;
    bs->CreateEvent = CreateEvent;
    bs->CreateEventEx = CreateEventEx;
    bs->RegisterProtocolNotify = RegisterProtocolNotify;
    bs->AllocatePages = AllocatePages;
    Reseal(&bs->Hdr);
    EFI_RUNTIME_SERVICES* rt = core.RuntimeServices();
    rt_ = *rt;
    rt->GetVariable = GetVariable;
    rt->SetVariable = SetVariable;
    Reseal(&rt->Hdr);
    EFI_DXE_SERVICES* ds = core.DxeServices();
    ds_ = *ds;
    ds->GetMemorySpaceDescriptor = GetMemorySpaceDescriptor;
    ds->SetMemorySpaceAttributes = SetMemorySpaceAttributes;
    Reseal(&ds->Hdr);
    EFI_RSC_HANDLER_PROTOCOL* rsc = core.StatusCodes().RscHandlerProtocol();
    // This protocol has no table header, so only the one pointer is saved and there is no CRC to
    // renew.
    rscRegister_ = rsc->Register;
    rsc->Register = RscRegister;
  }

  // POST codes written since the last call come first.
  void Flush() {
    // Until a platform has been built there is nothing to read, and the log is simply empty.
    if (platform_ == nullptr) return;
    const auto& outputs = platform_->GetMachine().Outputs();
    // Outputs of other kinds are stepped over and counted as seen, without an entry.
    for (; outputsSeen_ < outputs.size(); ++outputsSeen_)
      if (outputs[outputsSeen_].kind == emu::OutputKind::kPostCode)
        entries_.push_back("POST " + emu::Hex(outputs[outputsSeen_].postCode));
  }
  void Note(const std::string& entry) {
    // Flushing comes before the agent check and before the new entry, so a POST code written
    // before a call stands before that call in the log.
    Flush();
    if (platform_->GetCore().CurrentAgent() == kAgent) entries_.push_back(entry);
  }

  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
    active_->Note("LocateProtocol " + Name(protocol));
    return active_->bs_.LocateProtocol(protocol, registration, interface);
  }
  static EFI_STATUS EFIAPI CreateEvent(EFI_EVENT_TYPE type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                       EFI_EVENT* event) {
    active_->Note("CreateEvent tpl " + std::to_string(tpl));
    return active_->bs_.CreateEvent(type, tpl, notify, context, event);
  }
  static EFI_STATUS EFIAPI CreateEventEx(EFI_EVENT_TYPE type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const VOID* context,
                                         const EFI_GUID* group, EFI_EVENT* event) {
    active_->Note("CreateEventEx " + Name(group) + " tpl " + std::to_string(tpl));
    return active_->bs_.CreateEventEx(type, tpl, notify, context, group, event);
  }
  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
    active_->Note("RegisterProtocolNotify " + Name(protocol));
    return active_->bs_.RegisterProtocolNotify(protocol, event, registration);
  }
  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                         EFI_PHYSICAL_ADDRESS* memory) {
    active_->Note("AllocatePages type " + std::to_string(memoryType) + " pages " + std::to_string(pages));
    return active_->bs_.AllocatePages(type, memoryType, pages, memory);
  }
  static EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, EFI_VARIABLE_ATTRIBUTES* attributes,
                                       UINTN* size, VOID* data) {
    active_->Note("GetVariable " + emu::Utf16ToText(name));
    return active_->rt_.GetVariable(name, guid, attributes, size, data);
  }
  static EFI_STATUS EFIAPI SetVariable(const CHAR16* name, const EFI_GUID* guid, EFI_VARIABLE_ATTRIBUTES attributes,
                                       UINTN size, const VOID* data) {
    active_->Note("SetVariable " + emu::Utf16ToText(name));
    return active_->rt_.SetVariable(name, guid, attributes, size, data);
  }
  static EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base,
                                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
    active_->Note("GetMemorySpaceDescriptor " + emu::Hex(base));
    return active_->ds_.GetMemorySpaceDescriptor(base, descriptor);
  }
  static EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                    EFI_MEMORY_ATTRIBUTES attributes) {
    active_->Note("SetMemorySpaceAttributes " + emu::Hex(base));
    return active_->ds_.SetMemorySpaceAttributes(base, length, attributes);
  }
  static EFI_STATUS EFIAPI RscRegister(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl) {
    active_->Note("RscHandler.Register tpl " + std::to_string(tpl));
    return active_->rscRegister_(callback, tpl);
  }

  static inline BoardCallLog* active_ = nullptr;
  // Set by Wrap and not owned.
  emu::Platform* platform_ = nullptr;
  size_t outputsSeen_ = 0;
  // Wrap does not clear this, so entries from successive platforms follow one another.
  std::vector<std::string> entries_;
  // The tables as they were before patching. The wrappers forward through these copies.
  EFI_BOOT_SERVICES bs_{};
  EFI_RUNTIME_SERVICES rt_{};
  EFI_DXE_SERVICES ds_{};
  EFI_RSC_HANDLER_REGISTER rscRegister_ = nullptr;
};

}  // namespace scenario
