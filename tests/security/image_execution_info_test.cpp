// The image execution information table as this driver writes it: layout, the duplicate test,
// certificate stacks, and additions that run out of pool.
#include <gtest/gtest.h>

#include "security/image_execution_info.h"
#include "support/frame/pool.h"
#include "support/uefi/signature_service.h"
#include "tests/security/secure_boot_fixture.h"

namespace {

using sectest::ExecutionTable;
using sectest::OneEntryList;

// Records image executions against an emulated core and parses the published configuration table
// back into entries to check them. Record supplies one fixed device path, so tests vary the
// action, name and signature list. TableBytes recomputes the table's size from the parsed entries,
// which ties the layout checks to the live pool allocations.
class ImageExecutionInfoTest : public sectest::SecurityFixture {
 protected:
  void SetUp() override {
    SecurityFixture::SetUp();
    ASSERT_FALSE(EFI_ERROR(Enter()));
  }
  void Record(UINT32 action, const CHAR16* name, const std::vector<uint8_t>* list) {
    RecordImageExecution(action, name, sectest::Dp(path),
                         list ? reinterpret_cast<const EFI_SIGNATURE_LIST*>(list->data()) : nullptr,
                         list ? list->size() : 0);
  }
  uint64_t TableBytes() {
    const auto* table = static_cast<const uint8_t*>(core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
    // The table starts with 8 bytes of its own before the entries. Without a published table the
    // result is 0, not 8.
    uint64_t size = 8;
    for (const auto& e : ExecutionTable(core)) size += e.infoSize;
    return table ? size : 0;
  }
  std::vector<uint8_t> path = emu::DevicePathBuilder().PciRoot(0).Pci(0x17, 0).File(u"\\a.efi").Bytes();
};

TEST_F(ImageExecutionInfoTest, EntriesCarryNamePathAndListAndDuplicatesAreDropped) {
  const std::vector<uint8_t> digest = OneEntryList(EFI_CERT_SHA256_GUID, std::vector<uint8_t>(32, 0xA5));
  Record(1, u"disk image", &digest);
  auto table = ExecutionTable(core);
  ASSERT_EQ(table.size(), 1u);
  const UINT32 nameSize = (10 + 1) * 2;
  EXPECT_EQ(table[0].infoSize, 8 + nameSize + path.size() + digest.size());
  EXPECT_EQ(TableBytes(), 8 + table[0].infoSize);
  EXPECT_EQ(table[0].name, u"disk image");
  EXPECT_EQ(table[0].path, path);
  EXPECT_EQ(table[0].list, digest);

  Record(9, u"disk image", &digest);  // another action, same name and signature: dropped
  EXPECT_EQ(ExecutionTable(core).size(), 1u);
  Record(1, u"other name", &digest);
  const std::vector<uint8_t> other = OneEntryList(EFI_CERT_SHA256_GUID, std::vector<uint8_t>(32, 0x5A));
  Record(1, u"disk image", &other);
  Record(0, u"disk image", nullptr);  // no list: never a duplicate
  Record(0, u"disk image", nullptr);
  Record(13, nullptr, nullptr);  // no name: one NUL
  RecordImageExecution(1, u"no path", nullptr, nullptr, 0);
  table = ExecutionTable(core);
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[3].infoSize, 8 + nameSize + path.size());
  EXPECT_TRUE(table[3].list.empty());
  EXPECT_EQ(table[5].action, 13u);
  EXPECT_EQ(table[5].infoSize, 8 + 2 + path.size());
  EXPECT_TRUE(table[5].name.empty());
  // Every addition replaced the table by a larger copy and freed the one before.
  size_t live = 0;
  for (const auto& a : core.LiveAllocations())
    if (a.type == EfiRuntimeServicesData && a.size == TableBytes()) ++live;
  EXPECT_EQ(live, 1u);
}

TEST_F(ImageExecutionInfoTest, APathIsRecordedUpToItsEndNodeOrItsFirstNodeThatCannotBeStepped) {
  struct Row {
    std::vector<uint8_t> path;
    size_t recorded;
  } rows[] = {
      {{0x04, 0x04, 0x06, 0x00, 'a', 0, 0x7F, 0xFF, 0x04, 0x00, 0xEE, 0xEE}, 10},  // end node included
      {{0x04, 0x04, 0x06, 0x00, 'a', 0, 0x00, 0x01, 0x04, 0x00}, 6},               // type 0 ends it
      {{0x04, 0x04, 0x06, 0x00, 'a', 0, 0x04, 0x04, 0x00, 0x00}, 6},               // length 0
      {{0x04, 0x04, 0x06, 0x00, 'a', 0, 0x04, 0x04, 0x02, 0x00, 0x7F, 0xFF}, 6},   // length 2
  };
  for (const Row& row : rows) {
    core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
    RecordImageExecution(1, u"x", reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(row.path.data()), nullptr, 0);
    const auto* table = static_cast<const uint8_t*>(core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
    ASSERT_NE(table, nullptr);
    uint32_t infoSize;
    std::memcpy(&infoSize, table + 12, 4);
    EXPECT_EQ(infoSize, 8 + 4 + row.recorded);
    EXPECT_EQ(std::memcmp(table + 8 + 8 + 4, row.path.data(), row.recorded), 0);
  }
}

TEST_F(ImageExecutionInfoTest, OutOfPoolDropsTheEntryAndKeepsTheTable) {
  const std::vector<uint8_t> digest = OneEntryList(EFI_CERT_SHA256_GUID, std::vector<uint8_t>(32, 1));
  Record(1, u"first", &digest);
  const void* before = core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID);
  core.FailAllocation(1);
  Record(1, u"second", &digest);
  // The same pointer as before: the published table is not replaced until its larger copy exists.
  EXPECT_EQ(core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID), before);
  EXPECT_EQ(ExecutionTable(core).size(), 1u);
  // Starts as a non-null value, so the null seen later was written by the failing call.
  EFI_SIGNATURE_LIST* list = reinterpret_cast<EFI_SIGNATURE_LIST*>(1);
  UINTN size = 0;
  core.FailAllocation(1);
  EXPECT_EQ(MakeSignatureList("abc", 3, &EFI_CERT_X509_GUID, &list, &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(list, nullptr);
}

TEST_F(ImageExecutionInfoTest, ACertificateStackYieldsOneEntryPerCertificateThatFits) {
  const std::vector<uint8_t> a(40, 0xAA), b(50, 0xBB);
  // One count byte, then the entries. They therefore start at an odd offset, which is why they are
  // copied in with memcpy.
  std::vector<uint8_t> stack(1 + 2 * sizeof(CERTIFICATE_STACK_ENTRY));
  stack[0] = 5;  // promises more than the buffer holds
  const CERTIFICATE_STACK_ENTRY entries[] = {{40, reinterpret_cast<UINT64>(a.data())},
                                             {50, reinterpret_cast<UINT64>(b.data())}};
  std::memcpy(stack.data() + 1, entries, sizeof entries);
  RecordCertificateStack(stack.data(), stack.size(), 9, u"img", sectest::Dp(path));
  const auto table = ExecutionTable(core);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].list, OneEntryList(EFI_CERT_X509_GUID, a));
  EXPECT_EQ(table[1].list, OneEntryList(EFI_CERT_X509_GUID, b));
  EXPECT_EQ(table[1].action, 9u);
  // A stack cut inside its second entry yields the first only.
  core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
  // One byte short, the second entry's address is incomplete. The table was removed just before,
  // so the count covers this call alone.
  RecordCertificateStack(stack.data(), stack.size() - 1, 10, u"img2", sectest::Dp(path));
  EXPECT_EQ(ExecutionTable(core).size(), 1u);
}

}  // namespace
