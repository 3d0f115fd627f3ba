// The tables the operating system reads after ExitBootServices: the ACPI tables from the RSDP (the
// RSDT and XSDT entries and what the FADT points at) and the SMBIOS structure table from its entry
// point. One of them left in boot-services memory is a fault of the agent that allocated it,
// found when ExitBootServices succeeds; the others, in ACPI and runtime memory, are fine.
#include <cstring>

#include "platform/core/published_values.h"
#include "platform/text/published_guids.h"
#include "tests/platform/core_fixture.h"

namespace emu::test {
namespace {

constexpr const char* kTableDriver = "TableDxe";

enum Piece { kNone, kRsdp, kXsdt, kFadt, kDsdt, kSsdt, kSmbiosEntry, kSmbiosTable };

struct TableCase {
  const char* name;
  Piece inBootMemory;
  const char* detail;  // how the finding names it ("" none)
};

const TableCase kCases[] = {
    {"none", kNone, ""},
    {"rsdp", kRsdp, "ACPI RSDP at "},
    {"xsdt", kXsdt, "ACPI XSDT at "},
    {"fadt", kFadt, "ACPI table at "},
    {"dsdt_from_the_fadt", kDsdt, "ACPI table (from the FADT) at "},
    {"ssdt", kSsdt, "ACPI table at "},
    {"smbios_entry_point", kSmbiosEntry, "SMBIOS 3 entry point at "},
    {"smbios_structure_table", kSmbiosTable, "SMBIOS structure table at "},
};

class OsTables : public CoreTest, public ::testing::WithParamInterface<TableCase> {
 protected:
  // A zeroed buffer of the table driver's, in boot-services data for the piece under test.
  UINT8* Allocate(Piece piece, EFI_MEMORY_TYPE otherwise, size_t size) {
    const EFI_MEMORY_TYPE type = piece == GetParam().inBootMemory ? published::EfiBootServicesData : otherwise;
    void* buffer = nullptr;
    core.RunAs(kTableDriver, [&] { return bs->AllocatePool(type, size, &buffer); });
    EXPECT_NE(buffer, nullptr);
    std::memset(buffer, 0, size);
    return static_cast<UINT8*>(buffer);
  }
  static void Header(UINT8* table, const char* signature, UINT32 length) {
    std::memcpy(table, signature, 4);
    std::memcpy(table + 4, &length, 4);
  }
  template <class T>
  static void Put(UINT8* at, T value) {
    std::memcpy(at, &value, sizeof value);
  }
};

TEST_P(OsTables, OnlyThePieceInBootServicesMemoryIsAFaultOfItsAllocator) {
  const TableCase& c = GetParam();
  constexpr UINT32 kHeader = 36, kFadtLength = 244, kXsdtLength = kHeader + 2 * 8;
  UINT8* dsdt = Allocate(kDsdt, published::EfiACPIReclaimMemory, kHeader);
  Header(dsdt, "DSDT", kHeader);
  UINT8* ssdt = Allocate(kSsdt, published::EfiACPIReclaimMemory, kHeader);
  Header(ssdt, "SSDT", kHeader);
  UINT8* fadt = Allocate(kFadt, published::EfiACPIReclaimMemory, kFadtLength);
  Header(fadt, "FACP", kFadtLength);
  Put(fadt + 40, static_cast<UINT32>(reinterpret_cast<UINT64>(dsdt)));  // DSDT
  Put(fadt + 140, reinterpret_cast<UINT64>(dsdt));                      // X_DSDT
  UINT8* xsdt = Allocate(kXsdt, published::EfiACPIReclaimMemory, kXsdtLength);
  Header(xsdt, "XSDT", kXsdtLength);
  Put(xsdt + kHeader, reinterpret_cast<UINT64>(fadt));
  Put(xsdt + kHeader + 8, reinterpret_cast<UINT64>(ssdt));
  UINT8* rsdp = Allocate(kRsdp, published::EfiACPIReclaimMemory, 36);
  std::memcpy(rsdp, "RSD PTR ", 8);
  rsdp[15] = 2;  // revision: the XSDT address is there
  Put(rsdp + 24, reinterpret_cast<UINT64>(xsdt));
  UINT8* smbios = Allocate(kSmbiosTable, published::EfiRuntimeServicesData, 64);
  UINT8* entry = Allocate(kSmbiosEntry, published::EfiRuntimeServicesData, 0x18);
  std::memcpy(entry, "_SM3_", 5);
  Put(entry + 0x10, reinterpret_cast<UINT64>(smbios));
  core.InstallConfigurationTable(published::EFI_ACPI_20_TABLE_GUID, rsdp);
  core.InstallConfigurationTable(published::SMBIOS3_TABLE_GUID, entry);
  ASSERT_TRUE(core.Faults().empty()) << FaultText();  // nothing is found before the OS takes over

  core.ExitBootServices();
  if (*c.detail == 0) {
    EXPECT_TRUE(core.Faults().empty()) << FaultText();
    return;
  }
  ASSERT_EQ(core.Faults().size(), 1u) << FaultText();
  const ServiceFault& f = core.Faults()[0];
  EXPECT_EQ(f.rule, RuleId::kOsTableBootMemory);
  EXPECT_EQ(f.agent, kTableDriver);
  EXPECT_EQ(f.detail.rfind(c.detail, 0), 0u) << f.detail;
  EXPECT_NE(f.detail.find("(EfiBootServicesData, allocated by TableDxe)"), std::string::npos) << f.detail;
}

INSTANTIATE_TEST_SUITE_P(Pieces, OsTables, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// A pointer the core knows nothing of ends the walk: nothing is read there, nothing is found.
TEST_F(CoreTest, AnRsdpPointingOutsideTheCoresMemoryIsNotFollowed) {
  void* rsdp = nullptr;
  core.RunAs(kTableDriver, [&] { return bs->AllocatePool(published::EfiACPIReclaimMemory, 36, &rsdp); });
  std::memset(rsdp, 0, 36);
  static_cast<UINT8*>(rsdp)[15] = 2;
  const UINT64 wild = 0x0000'7000'0000'0000ull;
  std::memcpy(static_cast<UINT8*>(rsdp) + 24, &wild, 8);
  core.InstallConfigurationTable(published::EFI_ACPI_20_TABLE_GUID, rsdp);
  core.ExitBootServices();
  EXPECT_TRUE(core.Faults().empty()) << FaultText();
}

// A table whose length runs past its allocation is not read beyond it: the XSDT below claims an
// entry its pool block does not hold, so the FADT that entry would name is never looked at.
TEST_F(CoreTest, ATableLongerThanItsAllocationIsNotReadPastIt) {
  void* xsdt = nullptr;
  void* rsdp = nullptr;
  core.RunAs(kTableDriver, [&] { return bs->AllocatePool(published::EfiACPIReclaimMemory, 36, &xsdt); });
  core.RunAs(kTableDriver, [&] { return bs->AllocatePool(published::EfiACPIReclaimMemory, 36, &rsdp); });
  std::memset(xsdt, 0, 36);
  std::memset(rsdp, 0, 36);
  std::memcpy(xsdt, "XSDT", 4);
  const UINT32 claimed = 36 + 8;
  std::memcpy(static_cast<UINT8*>(xsdt) + 4, &claimed, 4);
  static_cast<UINT8*>(rsdp)[15] = 2;
  const UINT64 address = reinterpret_cast<UINT64>(xsdt);
  std::memcpy(static_cast<UINT8*>(rsdp) + 24, &address, 8);
  core.InstallConfigurationTable(published::EFI_ACPI_20_TABLE_GUID, rsdp);
  core.ExitBootServices();  // under AddressSanitizer a read past the block would stop here
  EXPECT_TRUE(core.Faults().empty()) << FaultText();
}

}  // namespace
}  // namespace emu::test
