// The platform's EFI_ACPI_TABLE_PROTOCOL: tables copied as given, fresh keys, unknown keys
// refused, and an RSDP, XSDT and RSDT that list exactly the installed tables with right checksums
// after every change.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/core/core.h"
#include "platform/services/acpi_table_service.h"

namespace {

// Installs and removes tables through the ACPI table protocol, as a driver would, and checks what
// an operating system would then find. Table makes the input: a signature, the length at offset 4
// and a fill byte everywhere else, so the length must be at least 8 and the checksum is not
// computed. After a change, ExpectRootsList starts at the configuration table, follows the RSDP to
// the XSDT and RSDT, and compares their entries with the addresses the service reports. The last
// test builds its own cores, because the configuration is passed in when the service is
// constructed.
std::vector<uint8_t> Table(const char* signature, uint32_t length, uint8_t fill) {
  std::vector<uint8_t> t(length, fill);
  std::memcpy(t.data(), signature, 4);
  std::memcpy(&t[4], &length, 4);
  return t;
}

// The sum is kept to 8 bits; a table with a right checksum adds up to 0.
uint8_t Sum(const void* p, size_t n) { return emu::AcpiByteSum(static_cast<const uint8_t*>(p), n); }

// The addresses the root table lists, read as an operating system reads them.
std::vector<uint64_t> Entries(const EFI_ACPI_DESCRIPTION_HEADER* root, size_t width) {
  std::vector<uint64_t> out;
  const auto* p = reinterpret_cast<const uint8_t*>(root);
  // Entries start behind the 36-byte header and are 8 bytes wide in the XSDT, 4 in the RSDT. An
  // XSDT of length 60 is read at 36, 44 and 52, giving three addresses.
  for (size_t at = 36; at + width <= root->Length; at += width) {
    // Cleared first, because a 4-byte entry fills just the low half of the value.
    uint64_t v = 0;
    std::memcpy(&v, p + at, width);
    out.push_back(v);
  }
  return out;
}

class AcpiTableServiceTest : public testing::Test {
 protected:
  emu::Core core;
  emu::AcpiTableService service{core, emu::AcpiConfig{}};
  EFI_ACPI_TABLE_PROTOCOL* Protocol() {
    void* p = nullptr;
    EXPECT_EQ(core.BootServices()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &p), EFI_SUCCESS);
    return static_cast<EFI_ACPI_TABLE_PROTOCOL*>(p);
  }
  void ExpectRootsList(const std::vector<uint64_t>& addresses) {
    const auto* rsdp = static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(
        core.FindConfigurationTable(EFI_ACPI_20_TABLE_GUID));
    ASSERT_NE(rsdp, nullptr);
    EXPECT_EQ(Sum(rsdp, 20), 0);
    EXPECT_EQ(Sum(rsdp, 36), 0);
    const auto* xsdt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(rsdp->XsdtAddress);
    const auto* rsdt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<uint64_t>(rsdp->RsdtAddress));
    EXPECT_EQ(Sum(xsdt, xsdt->Length), 0);
    EXPECT_EQ(Sum(rsdt, rsdt->Length), 0);
    EXPECT_EQ(Entries(xsdt, 8), addresses);
    EXPECT_EQ(Entries(rsdt, 4), addresses);
  }
};

TEST_F(AcpiTableServiceTest, InstallCopiesTheTableAsGivenAndListsItUnderAFreshKey) {
  EFI_ACPI_TABLE_PROTOCOL* acpi = Protocol();
  auto first = Table("TST1", 40, 0x11);  // its checksum is wrong and stays so
  auto second = Table("TST2", 48, 0x22);
  UINTN k1 = 0, k2 = 0, k3 = 0;
  ASSERT_EQ(acpi->InstallAcpiTable(acpi, first.data(), first.size(), &k1), EFI_SUCCESS);
  ASSERT_EQ(acpi->InstallAcpiTable(acpi, second.data(), second.size(), &k2), EFI_SUCCESS);
  ASSERT_EQ(acpi->InstallAcpiTable(acpi, first.data(), first.size(), &k3), EFI_SUCCESS);
  EXPECT_NE(k1, k2);
  EXPECT_NE(k2, k3);
  EXPECT_NE(k1, k3);
  ASSERT_EQ(service.Tables().size(), 3u);
  const auto& copy = service.Tables()[0];
  EXPECT_NE(static_cast<void*>(copy.address), static_cast<void*>(first.data()));
  EXPECT_EQ(std::vector<uint8_t>(copy.address, copy.address + copy.length), first);
  first[10] = 0;  // the caller's buffer is its own again
  EXPECT_EQ(copy.address[10], 0x11);
  ExpectRootsList({reinterpret_cast<uint64_t>(service.Tables()[0].address),
                   reinterpret_cast<uint64_t>(service.Tables()[1].address),
                   reinterpret_cast<uint64_t>(service.Tables()[2].address)});

  ASSERT_EQ(acpi->UninstallAcpiTable(acpi, k2), EFI_SUCCESS);
  ExpectRootsList({reinterpret_cast<uint64_t>(service.Tables()[0].address),
                   reinterpret_cast<uint64_t>(service.Tables()[1].address)});
  EXPECT_EQ(acpi->UninstallAcpiTable(acpi, k2), EFI_NOT_FOUND) << "a key is used once";
  EXPECT_EQ(acpi->UninstallAcpiTable(acpi, 999), EFI_NOT_FOUND);
  UINTN k4 = 0;
  ASSERT_EQ(acpi->InstallAcpiTable(acpi, second.data(), second.size(), &k4), EFI_SUCCESS);
  EXPECT_NE(k4, k2) << "keys are not reused";
}

TEST_F(AcpiTableServiceTest, MalformedCallsAndKnobsChangeNothing) {
  EFI_ACPI_TABLE_PROTOCOL* acpi = Protocol();
  auto table = Table("TST1", 40, 0);
  UINTN key = 0;
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, nullptr, 40, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, table.data(), 20, &key), EFI_INVALID_PARAMETER) << "shorter than a header";
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, table.data(), 44, &key), EFI_INVALID_PARAMETER) << "length field differs";
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, table.data(), 40, nullptr), EFI_INVALID_PARAMETER);
  service.SetInstallFilter([](const EFI_ACPI_DESCRIPTION_HEADER&) { return EFI_OUT_OF_RESOURCES; });
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, table.data(), 40, &key), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(service.Tables().empty());
  service.SetInstallFilter(nullptr);
  ASSERT_EQ(acpi->InstallAcpiTable(acpi, table.data(), 40, &key), EFI_SUCCESS);
  service.SetUninstallFilter([](uint64_t) { return EFI_ACCESS_DENIED; });
  EXPECT_EQ(acpi->UninstallAcpiTable(acpi, key), EFI_ACCESS_DENIED);
  EXPECT_EQ(service.Tables().size(), 1u);
  ExpectRootsList({reinterpret_cast<uint64_t>(service.Tables()[0].address)});
  EXPECT_EQ(service.Calls().size(), 6u) << "every call with somewhere to put a key is recorded";
}

TEST(AcpiTableServiceBoards, KnobsShapeThePointer) {
  {
    emu::Core core;
    emu::AcpiConfig c;
    // Revision 0 is the ACPI 1.0 form, so the pointer is looked up under the ACPI 1.0 GUID.
    c.rsdpRevision = 0;
    c.acpi10Table = true;
    emu::AcpiTableService service(core, c);
    EXPECT_EQ(core.FindConfigurationTable(ACPI_TABLE_GUID), service.Rsdp());
    EXPECT_EQ(service.Rsdp()->Revision, 0);
    EXPECT_EQ(service.TableImages()[0].second.size(), 20u) << "an ACPI 1.0 pointer is 20 bytes";
  }
  {
    emu::Core core;
    emu::AcpiConfig c;
    // With both switched off, neither the pointer nor the protocol may be found, like a platform
    // without ACPI support.
    c.rsdp = false;
    c.protocol = false;
    emu::AcpiTableService service(core, c);
    EXPECT_EQ(core.FindConfigurationTable(EFI_ACPI_20_TABLE_GUID), nullptr);
    void* p = nullptr;
    EXPECT_EQ(core.BootServices()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &p), EFI_NOT_FOUND);
  }
  {
    emu::Core core;
    emu::AcpiConfig c;
    // The RSDT address stays set, so a reader can fall back to it, and the checksum must be right
    // with the zero field included.
    c.zeroXsdtAddress = true;
    emu::AcpiTableService service(core, c);
    EXPECT_EQ(service.Rsdp()->XsdtAddress, 0u);
    EXPECT_NE(service.Rsdp()->RsdtAddress, 0u);
    EXPECT_EQ(Sum(service.Rsdp(), 36), 0);
  }
}

}  // namespace
