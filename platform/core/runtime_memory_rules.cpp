// What the operating system finds after ExitBootServices, and the lifetime of events and memory
// between agents: the checks of the rules that look at where something lies and who owns it.
//
// Boot-services code and data (EfiBootServicesCode, EfiBootServicesData) become the OS's memory
// when ExitBootServices succeeds; a common OS reclaims it after SetVirtualAddressMap, a strict one
// at once. Whatever the OS or the runtime firmware still uses after that must not lie there: the
// notification and context of an EVT_RUNTIME event, the ACPI and SMBIOS tables. A virtual-address-
// change notification in boot-services memory works on the common OS, so it is a warning; so is
// a configuration table there, since its GUID decides the memory type.
#include <cstring>

#include "platform/core/core_state.h"
#include "platform/core/published_values.h"
#include "platform/text/published_guids.h"
#include "platform/text/text_format.h"

namespace emu {
namespace {

bool BootServicesMemory(EFI_MEMORY_TYPE type) {
  return type == published::EfiBootServicesCode || type == published::EfiBootServicesData;
}

const char* BootMemoryName(EFI_MEMORY_TYPE type) {
  return type == published::EfiBootServicesCode ? "EfiBootServicesCode" : "EfiBootServicesData";
}

// An image's addresses differ from load to load (and between a module and its image), so an
// image is named without one; the core's allocations keep their address.
std::string Where(const void* address, const CoreState::MemoryAt& at) {
  if (at.image) return std::string("in image ") + at.owner + " (" + BootMemoryName(at.type) + ")";
  return "at " + Hex(reinterpret_cast<UINT64>(address)) + " (" + BootMemoryName(at.type) + ", allocated by " +
         at.owner + ")";
}

// Byte layouts the walk reads (ACPI 6.5 section 5.2.5, the RSDP; section 5.2.6, the table header;
// section 5.2.8, the XSDT; section 5.2.9, the FADT; SMBIOS 3.7 sections 5.2.1 and 5.2.2, the entry
// points), read unaligned from the bytes.
constexpr size_t kRsdpRevision = 15, kRsdpRsdt = 16, kRsdpXsdt = 24, kRsdpV2Size = 36;
constexpr size_t kHeaderLength = 4, kHeaderSize = 36;
constexpr size_t kFadtFacs = 36, kFadtDsdt = 40, kFadtXFacs = 132, kFadtXDsdt = 140, kFadtXDsdtEnd = 148;
constexpr size_t kSmbios2TableLength = 0x16, kSmbios2TableAddress = 0x18, kSmbios2Size = 0x1F;
constexpr size_t kSmbios3TableAddress = 0x10, kSmbios3Size = 0x18;
constexpr UINT32 kMaxTableLength = 1u << 20;  // a walk never follows a length beyond this
constexpr char kFadtSignature[] = "FACP";

template <class T>
T Read(const void* base, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const UINT8*>(base) + offset, sizeof value);
  return value;
}

}  // namespace

bool CoreState::MemoryAtAddress(const void* address, MemoryAt* at) const {
  const UINT64 a = reinterpret_cast<UINT64>(address);
  if (a == 0) return false;
  // Pool first: its block names the agent that asked, the chunk's pages only the pool.
  auto block = pool.upper_bound(a);
  if (block != pool.begin()) {
    --block;
    if (a < block->first + std::max<UINT64>(block->second.size, 1)) {
      *at = MemoryAt{block->second.type, block->second.owner, false, block->first + block->second.size};
      return true;
    }
  }
  auto range = pages.upper_bound(a);
  if (range != pages.begin()) {
    --range;
    // Pool chunk pages outside a live block are free pool and redzones: nothing lies there.
    if (a < range->first + range->second.pages * EFI_PAGE_SIZE && range->second.kind == AllocKind::kPoolChunk)
      return false;
    if (a < range->first + range->second.pages * EFI_PAGE_SIZE) {
      *at =
          MemoryAt{range->second.type, range->second.owner, false, range->first + range->second.pages * EFI_PAGE_SIZE};
      return true;
    }
  }
  // An image: its code by the caller resolver, its data by the data resolver.
  std::string name = callerResolver ? callerResolver(address) : std::string();
  const bool code = !name.empty();
  if (!code && imageDataResolver) name = imageDataResolver(address);
  if (name.empty()) return false;
  for (const auto& [handle, image] : images) {
    if (image.name != name || image.loadedImage == nullptr) continue;
    *at = MemoryAt{code ? image.loadedImage->ImageCodeType : image.loadedImage->ImageDataType, name, true, 0};
    return true;
  }
  return false;
}

void CoreState::CheckRuntimeEvent(const EventRecord& e) {
  const bool runtime = (e.type & published::EVT_RUNTIME) != 0;
  const bool addressChange = e.type == published::EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE ||
                             (e.inGroup && GuidEquals(e.group, published::EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE));
  if (!runtime && !addressChange) return;
  // The special type carries EVT_RUNTIME as well; it answers to the address-change rule.
  const RuleId rule = addressChange ? RuleId::kAddressChangeBootMemory : RuleId::kRuntimeEventBootMemory;
  // Only CreateEventEx names a group; the special types stand for theirs.
  const char* service = e.inGroup && e.type != published::EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE &&
                                e.type != published::EVT_SIGNAL_EXIT_BOOT_SERVICES
                            ? "CreateEventEx"
                            : "CreateEvent";
  MemoryAt at;
  const void* notify = reinterpret_cast<const void*>(e.notify);
  if (notify != nullptr && MemoryAtAddress(notify, &at) && BootServicesMemory(at.type))
    Fault(rule, service, "notification function " + Where(notify, at));
  if (e.context != nullptr && MemoryAtAddress(e.context, &at) && BootServicesMemory(at.type))
    Fault(rule, service, "notification context " + Where(e.context, at));
}

void CoreState::CheckConfigurationTable(const EFI_GUID& guid, const void* table) {
  // The ACPI and SMBIOS entry points are walked when the OS takes over (CheckOsTables).
  for (const EFI_GUID* os : {&published::EFI_ACPI_20_TABLE_GUID, &published::ACPI_TABLE_GUID,
                             &published::SMBIOS_TABLE_GUID, &published::SMBIOS3_TABLE_GUID})
    if (GuidEquals(guid, *os)) return;
  MemoryAt at;
  if (table == nullptr || !CalledByImage() || !MemoryAtAddress(table, &at) || !BootServicesMemory(at.type)) return;
  Fault(RuleId::kConfigTableBootMemory, "InstallConfigurationTable", GuidText(guid) + " table " + Where(table, at));
}

// The ACPI tables the OS finds from the RSDP, and the SMBIOS structure table from its entry
// point: each one that lies in boot-services memory is a fault of the agent that allocated it.
// Only bytes inside one allocation of the core's are read, so a wild pointer or a short table
// ends the walk rather than the emulation (or a redzone under AddressSanitizer).
void CoreState::CheckOsTables() {
  auto check = [this](const void* table, const std::string& what) {
    MemoryAt at;
    if (table == nullptr || !MemoryAtAddress(table, &at)) return false;
    if (BootServicesMemory(at.type)) {
      agents.push_back(at.owner);
      Fault(RuleId::kOsTableBootMemory, "ExitBootServices", what + " " + Where(table, at));
      agents.pop_back();
    }
    return true;
  };
  // True when `bytes` bytes from `table` lie in one allocation (not an image: its end is unknown).
  auto readable = [this](const void* table, size_t bytes) {
    MemoryAt at;
    return table != nullptr && MemoryAtAddress(table, &at) && !at.image &&
           reinterpret_cast<UINT64>(table) + bytes <= at.end;
  };
  auto header = [&](UINT64 address, const std::string& what) -> const UINT8* {
    const auto* table = reinterpret_cast<const UINT8*>(address);
    if (address == 0 || !check(table, what) || !readable(table, kHeaderSize)) return nullptr;
    const UINT32 length = Read<UINT32>(table, kHeaderLength);
    return length >= kHeaderSize && length <= kMaxTableLength && readable(table, length) ? table : nullptr;
  };
  // Each table once: the RSDT and the XSDT list the same ones.
  std::set<UINT64> seen;
  auto described = [&](UINT64 address) {
    if (!seen.insert(address).second) return;
    const UINT8* table = header(address, "ACPI table");
    if (table == nullptr || std::memcmp(table, kFadtSignature, 4) != 0) return;
    const UINT32 length = Read<UINT32>(table, kHeaderLength);
    std::set<UINT64> fromFadt;
    if (length >= kFadtDsdt + 4) fromFadt = {Read<UINT32>(table, kFadtFacs), Read<UINT32>(table, kFadtDsdt)};
    if (length >= kFadtXDsdtEnd) {
      fromFadt.insert(Read<UINT64>(table, kFadtXFacs));
      fromFadt.insert(Read<UINT64>(table, kFadtXDsdt));
    }
    for (UINT64 a : fromFadt)
      if (a != 0 && seen.insert(a).second) check(reinterpret_cast<const void*>(a), "ACPI table (from the FADT)");
  };
  auto listed = [&](const UINT8* root, size_t entrySize) {
    if (root == nullptr) return;
    const UINT32 length = Read<UINT32>(root, kHeaderLength);
    for (size_t offset = kHeaderSize; offset + entrySize <= length; offset += entrySize)
      described(entrySize == 8 ? Read<UINT64>(root, offset) : Read<UINT32>(root, offset));
  };
  for (const EFI_GUID* guid : {&published::EFI_ACPI_20_TABLE_GUID, &published::ACPI_TABLE_GUID}) {
    const void* rsdp = FindConfigurationTable(*guid);
    if (!check(rsdp, "ACPI RSDP") || !readable(rsdp, kRsdpRsdt + 4)) continue;
    listed(header(Read<UINT32>(rsdp, kRsdpRsdt), "ACPI RSDT"), 4);
    // The extended fields only where the pointer's memory holds them.
    if (Read<UINT8>(rsdp, kRsdpRevision) >= 2 && readable(rsdp, kRsdpV2Size))
      listed(header(Read<UINT64>(rsdp, kRsdpXsdt), "ACPI XSDT"), 8);
  }
  if (const void* entry = FindConfigurationTable(published::SMBIOS3_TABLE_GUID);
      check(entry, "SMBIOS 3 entry point") && readable(entry, kSmbios3Size))
    check(reinterpret_cast<const void*>(Read<UINT64>(entry, kSmbios3TableAddress)), "SMBIOS structure table");
  if (const void* entry = FindConfigurationTable(published::SMBIOS_TABLE_GUID);
      check(entry, "SMBIOS entry point") && readable(entry, kSmbios2Size) &&
      Read<UINT16>(entry, kSmbios2TableLength) != 0)
    check(reinterpret_cast<const void*>(UINT64{Read<UINT32>(entry, kSmbios2TableAddress)}), "SMBIOS structure table");
}

void CoreState::CheckRuntimeVariableWrite(const CHAR16* name, EFI_VARIABLE_ATTRIBUTES attributes, UINTN dataSize) {
  // A delete (no attributes, or no data) is the store's to refuse; a write needs both.
  if (!exited || attributes == 0 || dataSize == 0) return;
  const EFI_VARIABLE_ATTRIBUTES needed = EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE;
  if ((attributes & needed) == needed) return;
  const std::string variable =
      name != nullptr ? "\"" + Utf16ToText(reinterpret_cast<const char16_t*>(name)) + "\"" : "a variable";
  Fault(RuleId::kRuntimeVariableWrite, "SetVariable",
        variable + " written after ExitBootServices with attributes " + Hex(UINT32{attributes}) + ", without " +
            ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0 ? "EFI_VARIABLE_RUNTIME_ACCESS"
                                                             : "EFI_VARIABLE_NON_VOLATILE"));
}

void CoreState::CheckCloseQueued(const EventRecord& e) {
  if (!e.queued || runningNotifications.empty() || runningNotifications.back() != e.id) return;
  Fault(RuleId::kCloseQueuedEvent, "CloseEvent",
        "closed inside its own notification while signalled again (TPL " + std::to_string(e.tpl) +
            "): the queued notification is dropped");
}

void CoreState::CheckForeignFree(const char* service, UINT64 address, const std::string& owner) {
  // Only another driver's memory: what the core and the platform's components allocate for a
  // caller (LocateHandleBuffer, QueryMode, a device path) is the caller's to free.
  if (owner == Agent() || !CalledByImage()) return;
  bool ownerIsImage = false;
  for (const auto& [handle, image] : images)
    ownerIsImage = ownerIsImage || (image.name == owner && handle != coreImage);
  if (!ownerIsImage) return;
  Fault(RuleId::kForeignFree, service, Hex(address) + " allocated by " + owner);
}

}  // namespace emu
