#include "platform/core/architectural_protocols.h"

#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "support/uefi/boot_services.h"

namespace emu {
namespace {

// PI 1.8, volume 2 (Driver Execution Environment Core Interface), chapter 12 "DXE
// Architectural Protocols", one subsection each. The three the drivers also name are the
// platform's copies in published_guids.h; the others only the core and the board's own
// components use.
constexpr ArchitecturalProtocol kArchitecturalProtocols[] = {
    {"EFI_BDS_ARCH_PROTOCOL", Guid("665e3ff6-46cc-11d4-9a38-0090273fc14d"), "PI vol. 2, 12.2"},
    {"EFI_CPU_ARCH_PROTOCOL", published::EFI_CPU_ARCH_PROTOCOL_GUID, "PI vol. 2, 12.3"},
    {"EFI_METRONOME_ARCH_PROTOCOL", Guid("26baccb2-6f42-11d4-bce7-0080c73c8881"), "PI vol. 2, 12.4"},
    {"EFI_MONOTONIC_COUNTER_ARCH_PROTOCOL", Guid("1da97072-bddc-4b30-99f1-72a0b56fff2a"), "PI vol. 2, 12.5"},
    {"EFI_REAL_TIME_CLOCK_ARCH_PROTOCOL", Guid("27cfac87-46cc-11d4-9a38-0090273fc14d"), "PI vol. 2, 12.6"},
    {"EFI_RESET_ARCH_PROTOCOL", Guid("27cfac88-46cc-11d4-9a38-0090273fc14d"), "PI vol. 2, 12.7"},
    {"EFI_RUNTIME_ARCH_PROTOCOL", Guid("b7dfb4e1-052f-449f-87be-9818fc91b733"), "PI vol. 2, 12.8"},
    {"EFI_SECURITY_ARCH_PROTOCOL", published::EFI_SECURITY_ARCH_PROTOCOL_GUID, "PI vol. 2, 12.9"},
    {"EFI_SECURITY2_ARCH_PROTOCOL", published::EFI_SECURITY2_ARCH_PROTOCOL_GUID, "PI vol. 2, 12.10"},
    {"EFI_TIMER_ARCH_PROTOCOL", Guid("26baccb3-6f42-11d4-bce7-0080c73c8881"), "PI vol. 2, 12.11"},
    {"EFI_VARIABLE_ARCH_PROTOCOL", Guid("1e5668e2-8481-11d4-bcf1-0080c73c8881"), "PI vol. 2, 12.12"},
    {"EFI_VARIABLE_WRITE_ARCH_PROTOCOL", Guid("6441f818-6362-4e44-b570-7dba31dd2453"), "PI vol. 2, 12.13"},
    {"EFI_CAPSULE_ARCH_PROTOCOL", Guid("5053697e-2cbc-4819-90d9-0580deee5754"), "PI vol. 2, 12.14"},
    {"EFI_WATCHDOG_TIMER_ARCH_PROTOCOL", Guid("665e3ff5-46cc-11d4-9a38-0090273fc14d"), "PI vol. 2, 12.15"},
};

}  // namespace

std::span<const ArchitecturalProtocol> ArchitecturalProtocols() { return kArchitecturalProtocols; }

const ArchitecturalProtocol* FindArchitecturalProtocol(const std::string& name) {
  for (const ArchitecturalProtocol& p : kArchitecturalProtocols)
    if (name == p.name) return &p;
  return nullptr;
}

std::vector<const ArchitecturalProtocol*> MissingArchitecturalProtocols(Core& core) {
  std::vector<const ArchitecturalProtocol*> missing;
  for (const ArchitecturalProtocol& p : kArchitecturalProtocols) {
    // Several of them have no members: an interface of null installed is the protocol.
    EFI_GUID guid = p.guid;
    void* interface = nullptr;
    if (EFI_ERROR(core.BootServices()->LocateProtocol(&guid, nullptr, &interface))) missing.push_back(&p);
  }
  return missing;
}

}  // namespace emu
