// The system table and the three service tables: allocation in core memory, headers (signature,
// revision, size, CRC-32) and the boot-service guard that every boot- and DXE-service thunk passes.
#include <string>

#include "platform/core/core_state.h"
#include "platform/core/published_values.h"

namespace emu {
namespace {

// Builds the system, boot, runtime and DXE service tables and guards entry to the boot services.
// Each table gets its header first, then its contents, and its CRC last; a later change to a table
// needs another UpdateCrc. BootServiceEntry returns false only after ExitBootServices.
constexpr UINT32 kDxeServicesRevision = (1u << 16) | 70;  // PI 1.70
constexpr UINT32 kFirmwareRevision = 0x00010000;
constexpr char16_t kFirmwareVendor[] = u"Emulated Platform";

template <class Table>
void InitHeader(Table* table, UINT64 signature, UINT32 revision) {
  table->Hdr.Signature = signature;
  table->Hdr.Revision = revision;
  // The size of the whole table, so the CRC also covers the fields after the header.
  table->Hdr.HeaderSize = sizeof(Table);
  table->Hdr.CRC32 = 0;
  table->Hdr.Reserved = 0;
}

}  // namespace

void CoreState::UpdateCrc(EFI_TABLE_HEADER* header) {
  // The CRC field lies inside the range it covers, so it must be 0 during the calculation.
  header->CRC32 = 0;
  header->CRC32 = Crc32(header, header->HeaderSize);
}

void CoreState::BuildTables() {
  st = static_cast<EFI_SYSTEM_TABLE*>(InternalAllocate(published::EfiRuntimeServicesData, sizeof(EFI_SYSTEM_TABLE)));
  bs = static_cast<EFI_BOOT_SERVICES*>(InternalAllocate(published::EfiBootServicesData, sizeof(EFI_BOOT_SERVICES)));
  rt = static_cast<EFI_RUNTIME_SERVICES*>(
      InternalAllocate(published::EfiRuntimeServicesData, sizeof(EFI_RUNTIME_SERVICES)));
  ds = static_cast<EFI_DXE_SERVICES*>(InternalAllocate(published::EfiBootServicesData, sizeof(EFI_DXE_SERVICES)));
  firmwareVendor = static_cast<CHAR16*>(InternalAllocate(published::EfiRuntimeServicesData, sizeof kFirmwareVendor));
  for (size_t i = 0; i < sizeof kFirmwareVendor / sizeof(CHAR16); ++i) firmwareVendor[i] = kFirmwareVendor[i];

  InitHeader(bs, EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION);
  FillBootServices(bs);
  UpdateCrc(&bs->Hdr);
  InitHeader(rt, EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION);
  FillRuntimeServices(rt);
  UpdateCrc(&rt->Hdr);
  InitHeader(ds, DXE_SERVICES_SIGNATURE, kDxeServicesRevision);
  FillDxeServices(ds);
  UpdateCrc(&ds->Hdr);

  InitHeader(st, EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION);
  st->FirmwareVendor = firmwareVendor;
  st->FirmwareRevision = kFirmwareRevision;
  st->BootServices = bs;
  st->RuntimeServices = rt;
  st->NumberOfTableEntries = 0;
  st->ConfigurationTable = nullptr;
  UpdateCrc(&st->Hdr);
}

namespace {

// What code running inside ExitBootServices may call: services that neither allocate nor free
// memory (so the memory map the loader holds stays as it is) and need no timer event (timers are
// off by then). Everything else, memory allocation first, changes the map or may.
constexpr std::string_view kAllowedInExitBootServices[] = {
    "RaiseTPL",       "RestoreTPL",   "SignalEvent",           "CheckEvent", "HandleProtocol",
    "LocateProtocol", "LocateHandle", "GetMemoryMap",          "Stall",      "CalculateCrc32",
    "CopyMem",        "SetMem",       "GetNextMonotonicCount",
};

bool AllowedInExitBootServices(std::string_view service) {
  for (std::string_view allowed : kAllowedInExitBootServices)
    if (service == allowed) return true;
  return false;
}

}  // namespace

bool CoreState::BootServiceEntry(const char* service, EFI_TPL maxTpl) {
  if (runningProcessor) {
    const size_t processor = runningProcessor();
    if (processor != kBootProcessor) apServiceCalls.push_back(ApServiceCall{service, processor, Agent()});
  }
  if (exited) {
    Fault(RuleId::kBootServiceAfterExit, service, "called after ExitBootServices");
    return false;
  }
  if (tpl > maxTpl)
    Fault(RuleId::kTplLimit, service, "called at TPL " + std::to_string(tpl) + ", above TPL " + std::to_string(maxTpl));
  if (inExitBootServices && !AllowedInExitBootServices(service) && CalledByImage())
    Fault(RuleId::kExitBootServicesNotify, service,
          "called inside ExitBootServices (an exit-boot-services notification or a status-code listener)");
  return true;
}

void CoreState::Unimplemented(const char* service) { Fault(RuleId::kUnimplemented, service, "unimplemented"); }

}  // namespace emu
