// QueryVariableInfo and the storage limits of the platform variable store.
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/variable_store.h"
#include "tests/platform/variable_attributes.h"

namespace emu {
namespace {

using namespace vartest;

// Checks how the variable store accounts for space and when it refuses a write for lack of it.
// There are three pools, non-volatile, volatile and hardware error records, and the attributes of
// a call decide which one it concerns. A variable costs a fixed header, its name with the NUL in
// UTF-16, and its data. The tests set the limits first, then write through SetVariable and read
// the balance back through QueryVariableInfo.
constexpr EFI_GUID kVendor = {0x5a5a5a5a, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// Fixed cost charged to the pool for a variable, 32 bytes in the sums below.
constexpr UINT64 kHeader = VariableStore::kVariableHeaderSize;

struct Info {
  EFI_STATUS status;
  UINT64 maxStorage, remaining, maxVariable;
};

// The outputs start at zero, so after a refused query the numbers are not random stack contents.
// Check status before relying on them.
Info Query(VariableStore& store, UINT32 attributes) {
  Info i{};
  i.status = store.QueryVariableInfo(attributes, &i.maxStorage, &i.remaining, &i.maxVariable);
  return i;
}

struct QueryRow {
  const char* what;
  UINT32 attributes;
  EFI_STATUS status;
  UINT64 maxStorage;
  UINT64 remaining;
  UINT64 maxVariable;
};

class QueryVariableInfoTest : public ::testing::TestWithParam<QueryRow> {};

// Each pool is sized and used differently, so a row that reads the wrong pool shows.
TEST_P(QueryVariableInfoTest, ReportsThePoolOfTheAttributes) {
  const QueryRow row = GetParam();
  VariableStore store;
  store.SetCapacity(10000);
  store.SetHardwareErrorCapacity(5000);
  store.SetVolatileCapacity(3000);
  store.SetMaxVariableSize(2000);
  store.SetMaxHardwareErrorVariableSize(1000);
  std::vector<uint8_t> data(100, 0);
  ASSERT_EQ(store.SetVariable(u"Nv", &kVendor, NV | BS, data.size(), data.data()), EFI_SUCCESS);  // 32 + 6 + 100
  ASSERT_EQ(store.SetVariable(u"Vol", &kVendor, BS, 10, data.data()), EFI_SUCCESS);               // 32 + 8 + 10
  ASSERT_EQ(store.SetVariable(u"HwErrRec0000", &kHardwareErrorVariableGuid, NV | BS | RT | HR, 50, data.data()),
            EFI_SUCCESS);  // 32 + 26 + 50
  const Info i = Query(store, row.attributes);
  EXPECT_EQ(i.status, row.status) << row.what;
  if (row.status != EFI_SUCCESS) return;
  EXPECT_EQ(i.maxStorage, row.maxStorage) << row.what;
  EXPECT_EQ(i.remaining, row.remaining) << row.what;
  EXPECT_EQ(i.maxVariable, row.maxVariable) << row.what;
}

// HR picks the error record pool, otherwise NV picks the non-volatile one, and the rest is
// volatile; RT and append do not change the choice. The volatile pool shares the 2000-byte
// variable limit with the non-volatile one. For NV | BS, 10000 - 138 leaves 9862.
INSTANTIATE_TEST_SUITE_P(
    Pools, QueryVariableInfoTest,
    ::testing::Values(QueryRow{"non-volatile", NV | BS, EFI_SUCCESS, 10000, 10000 - 138, 2000},
                      QueryRow{"non-volatile runtime", NV | BS | RT, EFI_SUCCESS, 10000, 10000 - 138, 2000},
                      QueryRow{"volatile", BS, EFI_SUCCESS, 3000, 3000 - 50, 2000},
                      QueryRow{"volatile runtime", BS | RT, EFI_SUCCESS, 3000, 3000 - 50, 2000},
                      QueryRow{"hardware error records", NV | BS | RT | HR, EFI_SUCCESS, 5000, 5000 - 108, 1000},
                      QueryRow{"append says nothing about storage", NV | BS | EFI_VARIABLE_APPEND_WRITE, EFI_SUCCESS,
                               10000, 10000 - 138, 2000},
                      QueryRow{"no attributes", 0, EFI_INVALID_PARAMETER, 0, 0, 0},
                      QueryRow{"runtime without boot-service access", NV | RT, EFI_INVALID_PARAMETER, 0, 0, 0},
                      QueryRow{"hardware error record, boot-service only", NV | BS | HR, EFI_INVALID_PARAMETER, 0, 0,
                               0},
                      QueryRow{"unknown attribute bit", NV | BS | 0x1000, EFI_INVALID_PARAMETER, 0, 0, 0},
                      QueryRow{"count-based authentication", NV | BS | RT | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS,
                               EFI_UNSUPPORTED, 0, 0, 0}));

TEST(QueryVariableInfoTest, NullOutputsAreRejected) {
  VariableStore store;
  UINT64 a, b, c;
  EXPECT_EQ(store.QueryVariableInfo(NV | BS, nullptr, &b, &c), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.QueryVariableInfo(NV | BS, &a, nullptr, &c), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.QueryVariableInfo(NV | BS, &a, &b, nullptr), EFI_INVALID_PARAMETER);
}

TEST(QueryVariableInfoTest, DefaultsAndRuntimeRule) {
  VariableStore store;
  const Info nv = Query(store, NV | BS | RT);
  // Without SetCapacity() the non-volatile pool has 128 KiB, and a new store has all of it free.
  EXPECT_EQ(nv.maxStorage, 128u * 1024);
  EXPECT_EQ(nv.remaining, 128u * 1024);
  store.EnterRuntime();
  // After EnterRuntime() a query must include RT, so attributes without it turn from valid into an
  // invalid parameter.
  EXPECT_EQ(Query(store, NV | BS).status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Query(store, NV | BS | RT).status, EFI_SUCCESS);
}

// ---- Capacity ---------------------------------------------------------------------------------------

struct CapacityRow {
  const char* what;
  UINT64 capacity;
  size_t dataSize;
  EFI_STATUS status;
};

class CapacityTest : public ::testing::TestWithParam<CapacityRow> {};

TEST_P(CapacityTest, NonVolatileStorageHasAFixedSize) {
  const CapacityRow row = GetParam();
  VariableStore store;
  store.SetCapacity(row.capacity);
  std::vector<uint8_t> data(row.dataSize, 0x5A);
  EXPECT_EQ(store.SetVariable(u"Big", &kVendor, NV | BS | RT, data.size(), data.data()), row.status) << row.what;
  // The lookup has to agree with the status: a write refused for lack of space must not leave a
  // partial variable.
  EXPECT_EQ(store.Find(u"Big", kVendor) != nullptr, row.status == EFI_SUCCESS) << row.what;
}

// u"Big" takes 8 bytes with its NUL, so a variable of n data bytes needs 32 + 8 + n.
INSTANTIATE_TEST_SUITE_P(Rows, CapacityTest,
                         ::testing::Values(CapacityRow{"fits exactly", kHeader + 8 + 1000, 1000, EFI_SUCCESS},
                                           CapacityRow{"one byte too many", kHeader + 8 + 999, 1000,
                                                       EFI_OUT_OF_RESOURCES},
                                           CapacityRow{"no storage", 0, 1, EFI_OUT_OF_RESOURCES}));

TEST(CapacityTest, UpdatesAndAppendsCountOnlyTheNewSize) {
  VariableStore store;
  // 32 + 4 + 200 = 236 bytes, so the first write fills the pool completely.
  store.SetCapacity(kHeader + 4 + 200);  // u"V" and 200 bytes
  std::vector<uint8_t> data(200, 1);
  ASSERT_EQ(store.SetVariable(u"V", &kVendor, NV | BS, 200, data.data()), EFI_SUCCESS);
  // Rewriting at the same size fits; growing does not.
  EXPECT_EQ(store.SetVariable(u"V", &kVendor, NV | BS, 200, data.data()), EFI_SUCCESS);
  // The append would need 237 of 236 bytes. The rewrite above fits because the old copy is not
  // counted next to the new one.
  EXPECT_EQ(store.SetVariable(u"V", &kVendor, NV | BS | EFI_VARIABLE_APPEND_WRITE, 1, data.data()),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(store.Find(u"V", kVendor)->data.size(), 200u);
  // Deleting frees the space; shrinking makes room for a small second variable.
  ASSERT_EQ(store.SetVariable(u"V", &kVendor, NV | BS, 100, data.data()), EFI_SUCCESS);
  // V now takes 32 + 4 + 100 = 136 bytes, leaving 100. W gets 100 - 32 - 4 = 64 data bytes and so
  // uses up exactly that.
  EXPECT_EQ(store.SetVariable(u"W", &kVendor, NV | BS, 100 - kHeader - 4, data.data()), EFI_SUCCESS);
  EXPECT_EQ(Query(store, NV | BS).remaining, 0u);
}

TEST(CapacityTest, PoolsAreSeparate) {
  VariableStore store;
  // Takes away the non-volatile pool only. The volatile write and the error record must still
  // succeed, since they are charged elsewhere.
  store.SetCapacity(0);
  const uint8_t b = 1;
  EXPECT_EQ(store.SetVariable(u"Nv", &kVendor, NV | BS, 1, &b), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(store.SetVariable(u"Vol", &kVendor, BS, 1, &b), EFI_SUCCESS);
  EXPECT_EQ(store.SetVariable(u"HwErrRec0000", &kHardwareErrorVariableGuid, NV | BS | RT | HR, 1, &b), EFI_SUCCESS);
}

TEST(CapacityTest, VariableLargerThanTheMaximumIsInvalid) {
  VariableStore store;
  // The maximum counts name and data but not the 32-byte header: 26 + 100 = 126 is accepted, and
  // 101 data bytes make 127, which is refused. Exceeding it is an invalid parameter, unlike a full
  // pool, which gives EFI_OUT_OF_RESOURCES.
  store.SetMaxHardwareErrorVariableSize(26 + 100);  // u"HwErrRec0000" and 100 bytes
  std::vector<uint8_t> data(101, 0);
  EXPECT_EQ(store.SetVariable(u"HwErrRec0000", &kHardwareErrorVariableGuid, NV | BS | RT | HR, 100, data.data()),
            EFI_SUCCESS);
  EXPECT_EQ(store.SetVariable(u"HwErrRec0001", &kHardwareErrorVariableGuid, NV | BS | RT | HR, 101, data.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Query(store, NV | BS | RT | HR).maxVariable, 126u);
}

}  // namespace
}  // namespace emu
