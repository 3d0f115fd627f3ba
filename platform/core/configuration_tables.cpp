// The system table's configuration tables: InstallConfigurationTable adds, replaces or (with a
// null table) removes an entry, keeps the array and its count in the system table right, updates
// the system table's CRC and signals the event group named by the table's GUID.
#include "platform/core/core_state.h"
#include "platform/core/published_values.h"

namespace emu {
namespace {

constexpr UINTN kConfigGrowth = 16;

}  // namespace

EFI_STATUS CoreState::InstallConfigurationTable(const EFI_GUID* guid, void* table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  CheckConfigurationTable(*guid, table);
  UINTN count = st->NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* entries = st->ConfigurationTable;
  UINTN index = count;
  for (UINTN i = 0; i < count; ++i) {
    if (GuidEquals(entries[i].VendorGuid, *guid)) {
      index = i;
      break;
    }
  }
  if (table == nullptr) {
    if (index == count) return EFI_NOT_FOUND;
    for (UINTN i = index; i + 1 < count; ++i) entries[i] = entries[i + 1];
    --count;
    entries[count] = EFI_CONFIGURATION_TABLE{};
  } else if (index < count) {
    entries[index].VendorTable = table;
  } else {
    if (count == configCapacity) {
      // The array moves when it grows, as on real firmware: readers must not keep the pointer.
      UINTN capacity = configCapacity + kConfigGrowth;
      auto* grown = static_cast<EFI_CONFIGURATION_TABLE*>(
          InternalAllocate(published::EfiRuntimeServicesData, capacity * sizeof(EFI_CONFIGURATION_TABLE)));
      for (UINTN i = 0; i < count; ++i) grown[i] = entries[i];
      if (entries != nullptr) InternalFree(entries);
      entries = grown;
      configCapacity = capacity;
      st->ConfigurationTable = entries;
    }
    entries[count].VendorGuid = *guid;
    entries[count].VendorTable = table;
    ++count;
  }
  st->NumberOfTableEntries = count;
  UpdateCrc(&st->Hdr);
  tableEvents.push_back(TableEvent{Agent(), *guid, table});
  SignalGroup(*guid);
  return EFI_SUCCESS;
}

void* CoreState::FindConfigurationTable(const EFI_GUID& guid) const {
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (GuidEquals(st->ConfigurationTable[i].VendorGuid, guid)) return st->ConfigurationTable[i].VendorTable;
  return nullptr;
}

}  // namespace emu
