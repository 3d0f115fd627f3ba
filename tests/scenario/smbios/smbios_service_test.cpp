// The emulated SMBIOS component the board driver talks to: handle assignment, GetNext walks, string
// updates and removal, the published entry point, and records that do not end inside their buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "platform/areas/smbios/default_board_smbios.h"
#include "platform/core/core.h"
#include "platform/services/smbios_service.h"

namespace {

class SmbiosServiceTest : public testing::Test {
 protected:
  // A record in core pool memory, as a driver hands it over.
  EFI_SMBIOS_TABLE_HEADER* PoolRecord(const std::vector<uint8_t>& bytes) {
    auto* p = static_cast<uint8_t*>(core.AllocatePoolHost(EfiBootServicesData, bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    return reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(p);
  }
  EFI_STATUS Add(const std::vector<uint8_t>& bytes, EFI_SMBIOS_HANDLE* handle) {
    return protocol->Add(protocol, nullptr, handle, PoolRecord(bytes));
  }
  void ExpectPublishedTableMatches() {
    const SMBIOS_TABLE_3_0_ENTRY_POINT* ep =
        static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(core.FindConfigurationTable(SMBIOS3_TABLE_GUID));
    ASSERT_EQ(ep, service.EntryPoint());
    const auto* bytes = reinterpret_cast<const uint8_t*>(ep);
    EXPECT_EQ(std::accumulate(bytes, bytes + sizeof *ep, 0u) & 0xFF, 0u);
    const std::vector<uint8_t> table = service.TableBytes();
    ASSERT_EQ(ep->TableMaximumSize, table.size());
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(ep->TableAddress), table.data(), table.size()), 0);
  }

  emu::Core core;
  emu::SmbiosService service{core, 3, 1};
  EFI_SMBIOS_PROTOCOL* protocol = service.Protocol();
};

TEST_F(SmbiosServiceTest, AssignsTheLowestFreeHandleAndRefusesOneInUse) {
  const auto record = emu::SmbiosStructure({0x80, 0, 0, 0, 1}, {"one"});
  EFI_SMBIOS_HANDLE a = SMBIOS_HANDLE_PI_RESERVED, b = SMBIOS_HANDLE_PI_RESERVED, c = 7;
  ASSERT_EQ(Add(record, &a), EFI_SUCCESS);
  ASSERT_EQ(Add(record, &b), EFI_SUCCESS);
  ASSERT_EQ(Add(record, &c), EFI_SUCCESS);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 7);
  EFI_SMBIOS_HANDLE again = 1;
  EXPECT_EQ(Add(record, &again), EFI_ALREADY_STARTED);
  ASSERT_EQ(protocol->Remove(protocol, 0), EFI_SUCCESS);
  EFI_SMBIOS_HANDLE reused = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(Add(record, &reused), EFI_SUCCESS);
  EXPECT_EQ(reused, 0);
  EXPECT_EQ(protocol->Remove(protocol, 0x55), EFI_INVALID_PARAMETER);
  // The stored copy carries the assigned handle.
  EXPECT_EQ(service.Find(7)->bytes[2], 7);
  ExpectPublishedTableMatches();
}

TEST_F(SmbiosServiceTest, GetNextWalksAllRecordsOrOneTypeAndEndsWithNotFound) {
  EFI_SMBIOS_HANDLE h;
  for (uint8_t type : {0, 4, 7, 4}) {
    h = SMBIOS_HANDLE_PI_RESERVED;
    ASSERT_EQ(Add(emu::SmbiosStructure({type, 0, 0, 0}, {}), &h), EFI_SUCCESS);
  }
  std::vector<uint8_t> all, fours;
  EFI_SMBIOS_TABLE_HEADER* record = nullptr;
  h = SMBIOS_HANDLE_PI_RESERVED;
  while (protocol->GetNext(protocol, &h, nullptr, &record, nullptr) == EFI_SUCCESS) all.push_back(record->Type);
  EXPECT_EQ(h, SMBIOS_HANDLE_PI_RESERVED);
  EFI_SMBIOS_TYPE four = 4;
  h = SMBIOS_HANDLE_PI_RESERVED;
  while (protocol->GetNext(protocol, &h, &four, &record, nullptr) == EFI_SUCCESS) fours.push_back(record->Type);
  EXPECT_EQ(all, (std::vector<uint8_t>{0, 4, 7, 4}));
  EXPECT_EQ(fours, (std::vector<uint8_t>{4, 4}));
}

TEST_F(SmbiosServiceTest, UpdateStringRewritesOneStringAndTheTable) {
  EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(Add(emu::SmbiosStructure({0x80, 0, 0, 0, 1, 2}, {"old", "kept"}), &h), EFI_SUCCESS);
  UINTN number = 1;
  char text[] = "a longer string";
  ASSERT_EQ(protocol->UpdateString(protocol, &h, &number, text), EFI_SUCCESS);
  EXPECT_EQ(emu::SmbiosStrings(service.Find(h)->bytes.data(), service.Find(h)->bytes.size()),
            (std::vector<std::string>{"a longer string", "kept"}));
  number = 3;
  EXPECT_EQ(protocol->UpdateString(protocol, &h, &number, text), EFI_NOT_FOUND);
  ExpectPublishedTableMatches();
}

TEST_F(SmbiosServiceTest, ARecordThatDoesNotEndInsideItsBufferIsRefusedNotReadPast) {
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"string set without its double NUL", {0x80, 5, 0, 0, 1, 'a', 'b', 'c', 0}},
      {"formatted length beyond the buffer", {0x80, 60, 0, 0, 0, 0}},
      {"formatted length below the header", {0x80, 2, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
    EXPECT_EQ(Add(row.bytes, &h), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(service.Records().empty());
  EXPECT_EQ(service.Faults().size(), 3u);
}

TEST_F(SmbiosServiceTest, TheDumpIsTheEntryPointPointingAtOffset32ThenTheTable) {
  EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(Add(emu::SmbiosStructure({0x80, 0, 0, 0, 1}, {"x"}), &h), EFI_SUCCESS);
  const std::vector<uint8_t> dump = service.DumpImage();
  ASSERT_GE(dump.size(), 32u);
  SMBIOS_TABLE_3_0_ENTRY_POINT ep;
  std::memcpy(&ep, dump.data(), sizeof ep);
  EXPECT_EQ(std::memcmp(ep.AnchorString, "_SM3_", 5), 0);
  EXPECT_EQ(ep.TableAddress, 32u);
  EXPECT_EQ(ep.MajorVersion, 3);
  EXPECT_EQ(ep.MinorVersion, 1);
  EXPECT_EQ(std::accumulate(dump.begin(), dump.begin() + sizeof ep, 0u) & 0xFF, 0u);
  EXPECT_EQ(std::vector<uint8_t>(dump.begin() + 32, dump.end()), service.TableBytes());
}

}  // namespace
