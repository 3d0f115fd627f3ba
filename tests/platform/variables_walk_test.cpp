// GetNextVariableName enumeration, Reboot() and the runtime view of the platform variable store.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/core/variable_store.h"
#include "tests/platform/variable_attributes.h"

namespace emu {
namespace {

using namespace vartest;

// Both GUIDs are used with the name Boot0000, so Data1, the only GUID field Walk records, must
// differ between them or the two entries could not be told apart.
constexpr EFI_GUID kA = {0xaaaaaaaa, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kB = {0xbbbbbbbb, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 2}};

using Entry = std::pair<std::u16string, UINT32>;  // name, Data1 of the GUID

// Walks the store the way an OS loader does, growing the name buffer when told to.
std::vector<Entry> Walk(VariableStore& store, EFI_STATUS* endStatus) {
  std::vector<Entry> seen;
  // An empty name asks for the first variable. Two characters are 4 bytes, enough for "X" but not
  // for "Boot0000", so the first call already takes the growing path.
  std::vector<CHAR16> name(2, 0);
  EFI_GUID guid{};
  // The bound turns an enumeration that cycles into a test failure instead of a hang.
  for (int guard = 0; guard < 100; ++guard) {
    // Set again on each turn, because the previous call left the length of the returned name here,
    // which can be less than the buffer holds.
    UINTN size = name.size() * sizeof(CHAR16);
    EFI_STATUS status = store.GetNextVariableName(&size, name.data(), &guid);
    if (status == EFI_BUFFER_TOO_SMALL) {
      EXPECT_EQ(size % sizeof(CHAR16), 0u);
      EXPECT_GT(size, name.size() * sizeof(CHAR16));
      // The resize keeps the name already in the buffer, which together with guid is the position
      // to continue from. Clearing it would start the walk over.
      name.resize(size / sizeof(CHAR16), 0);
      status = store.GetNextVariableName(&size, name.data(), &guid);
    }
    if (status != EFI_SUCCESS) {
      *endStatus = status;
      return seen;
    }
    seen.emplace_back(std::u16string(name.data()), guid.Data1);
    EXPECT_EQ(size, (seen.back().first.size() + 1) * sizeof(CHAR16)) << "size on success includes the NUL";
  }
  // endStatus stays unwritten on this path, so the callers' initial EFI_SUCCESS also fails their
  // check for EFI_NOT_FOUND.
  ADD_FAILURE() << "walk did not end";
  return seen;
}

// The four variables mix the attributes so that each filter leaves a different subset: a reboot
// keeps the two Boot0000 entries, while runtime shows Boot0000 under kA and the long name.
class VariableWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.Put(u"Boot0000", kA, NV | BS | RT, {1});
    store.Put(u"X", kB, BS, {2});
    store.Put(u"Boot0000", kB, NV | BS, {3});
    store.Put(u"AVeryLongVariableNameThatNeedsABiggerBuffer", kA, BS | RT, {4});
  }
  VariableStore store;
};

TEST_F(VariableWalkTest, VisitsEveryVariableOnceInCreationOrder) {
  EFI_STATUS end = EFI_SUCCESS;
  const std::vector<Entry> seen = Walk(store, &end);
  EXPECT_EQ(end, EFI_NOT_FOUND);
  const std::vector<Entry> expected = {{u"Boot0000", kA.Data1},
                                       {u"X", kB.Data1},
                                       {u"Boot0000", kB.Data1},
                                       {u"AVeryLongVariableNameThatNeedsABiggerBuffer", kA.Data1}};
  EXPECT_EQ(seen, expected);
}

TEST_F(VariableWalkTest, TooSmallBufferReportsNeededBytesAndLeavesInputAlone) {
  // The leading 0 makes this a request for the first variable; the 0x1234 values behind it reveal
  // a partial copy of the name.
  CHAR16 name[4] = {0, 0x1234, 0x1234, 0x1234};
  EFI_GUID guid{};
  UINTN size = 4;  // room for "B" and its NUL, not for "Boot0000"
  EXPECT_EQ(store.GetNextVariableName(&size, name, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 18u);  // 8 characters and the NUL
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(name[1], 0x1234);
  EXPECT_EQ(guid.Data1, 0u);
}

TEST_F(VariableWalkTest, RejectsBadInput) {
  CHAR16 name[16] = u"Boot0000";
  EFI_GUID guid = kA;
  UINTN size = sizeof(name);
  EXPECT_EQ(store.GetNextVariableName(nullptr, name, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.GetNextVariableName(&size, nullptr, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.GetNextVariableName(&size, name, nullptr), EFI_INVALID_PARAMETER);
  // A name and GUID that are not a variable.
  EFI_GUID other = {0x12345678, 0, 0, {}};
  EXPECT_EQ(store.GetNextVariableName(&size, name, &other), EFI_INVALID_PARAMETER);
  CHAR16 unknown[16] = u"Nope";
  EXPECT_EQ(store.GetNextVariableName(&size, unknown, &guid), EFI_INVALID_PARAMETER);
  // No terminator within the size the caller gives.
  size = 8 * sizeof(CHAR16);
  // Name and GUID do match a variable here. The NUL sits at index 8, just past the 16 bytes
  // declared, so the size alone causes the refusal.
  EXPECT_EQ(store.GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);
}

// The position lies wholly in the caller's name and GUID, so a walk can start in the middle
// without earlier calls.
TEST_F(VariableWalkTest, ContinuesFromAnyVariable) {
  CHAR16 name[64] = u"X";
  EFI_GUID guid = kB;
  UINTN size = sizeof(name);
  ASSERT_EQ(store.GetNextVariableName(&size, name, &guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Boot0000");
  // The GUID shows that this is the third variable and not the first, which has the same name
  // under kA.
  EXPECT_EQ(guid.Data1, kB.Data1);
}

TEST(VariableWalkEmptyTest, EmptyStoreEndsAtOnce) {
  VariableStore store;
  CHAR16 name[8] = {};
  EFI_GUID guid{};
  UINTN size = sizeof(name);
  EXPECT_EQ(store.GetNextVariableName(&size, name, &guid), EFI_NOT_FOUND);
}

// ---- Reboot ---------------------------------------------------------------------------------------

TEST_F(VariableWalkTest, RebootKeepsOnlyNonVolatileVariables) {
  const uint8_t b = 9;
  ASSERT_EQ(store.SetVariable(u"Volatile", &kA, BS | RT, 1, &b), EFI_SUCCESS);
  ASSERT_EQ(store.SetVariable(u"Lasting", &kA, NV | BS | RT, 1, &b), EFI_SUCCESS);
  store.Reboot();
  std::vector<std::u16string> names;
  for (const Variable& v : store.All()) names.push_back(v.name);
  // The survivors keep their creation order, and a variable added later comes after them.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Boot0000", u"Boot0000", u"Lasting"}));
  EXPECT_EQ(store.Find(u"Lasting", kA)->data, std::vector<uint8_t>{9});
  EXPECT_EQ(store.Find(u"X", kB), nullptr);
  EXPECT_EQ(store.Find(u"Volatile", kA), nullptr);
}

TEST(VariableRebootTest, VolatileSpaceIsFreeAgainAfterReboot) {
  VariableStore store;
  // The name counts with its NUL, 2 characters or 4 bytes, so the first variable fills the
  // volatile space exactly and a second of equal size finds none left.
  store.SetVolatileCapacity(VariableStore::kVariableHeaderSize + 4 + 100);  // u"V" and 100 bytes
  std::vector<uint8_t> data(100, 1);
  ASSERT_EQ(store.SetVariable(u"V", &kA, BS, data.size(), data.data()), EFI_SUCCESS);
  EXPECT_EQ(store.SetVariable(u"W", &kA, BS, data.size(), data.data()), EFI_OUT_OF_RESOURCES);
  store.Reboot();
  EXPECT_EQ(store.SetVariable(u"W", &kA, BS, data.size(), data.data()), EFI_SUCCESS);
}

// ---- After ExitBootServices -----------------------------------------------------------------------

TEST_F(VariableWalkTest, RuntimeSeesOnlyRuntimeVariables) {
  store.EnterRuntime();
  EFI_STATUS end = EFI_SUCCESS;
  const std::vector<Entry> seen = Walk(store, &end);
  EXPECT_EQ(end, EFI_NOT_FOUND);
  const std::vector<Entry> expected = {{u"Boot0000", kA.Data1},
                                       {u"AVeryLongVariableNameThatNeedsABiggerBuffer", kA.Data1}};
  EXPECT_EQ(seen, expected);
  // A zero size with no data buffer probes for existence: a visible variable answers
  // EFI_BUFFER_TOO_SMALL, a hidden one EFI_NOT_FOUND.
  UINTN size = 0;
  EXPECT_EQ(store.GetVariable(u"X", &kB, nullptr, &size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(store.GetVariable(u"Boot0000", &kA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
}

struct RuntimeWriteRow {
  const char* what;
  const CHAR16* name;
  EFI_GUID guid;
  // Attributes 0 together with size 0 ask for a deletion.
  UINT32 attributes;
  UINTN size;
  EFI_STATUS status;
};

class RuntimeWriteTest : public VariableWalkTest, public ::testing::WithParamInterface<RuntimeWriteRow> {};

// Each row runs on a freshly filled store, so a "New" created by one row does not exist in the
// next.
TEST_P(RuntimeWriteTest, OnlyNonVolatileRuntimeVariablesChange) {
  const RuntimeWriteRow row = GetParam();
  store.EnterRuntime();
  const uint8_t data[1] = {7};
  EXPECT_EQ(store.SetVariable(row.name, &row.guid, row.attributes, row.size, row.size ? data : nullptr), row.status)
      << row.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuntimeWriteTest,
    ::testing::Values(RuntimeWriteRow{"update non-volatile runtime", u"Boot0000", kA, NV | BS | RT, 1, EFI_SUCCESS},
                      RuntimeWriteRow{"create non-volatile runtime", u"New", kA, NV | BS | RT, 1, EFI_SUCCESS},
                      RuntimeWriteRow{"create boot-service only", u"New", kA, NV | BS, 1, EFI_INVALID_PARAMETER},
                      RuntimeWriteRow{"create volatile runtime", u"New", kA, BS | RT, 1, EFI_INVALID_PARAMETER},
                      RuntimeWriteRow{"delete hidden boot-service variable", u"X", kB, 0, 0, EFI_NOT_FOUND},
                      RuntimeWriteRow{"volatile runtime variable is read-only",
                                      u"AVeryLongVariableNameThatNeedsABiggerBuffer", kA, 0, 0, EFI_WRITE_PROTECTED}));

TEST_F(VariableWalkTest, RebootReturnsToBootTime) {
  store.EnterRuntime();
  store.Reboot();
  EXPECT_FALSE(store.AtRuntime());
  const uint8_t b = 1;
  // Creating a variable without RT is refused at runtime, so success here shows that the write
  // rules went back too, not just the flag.
  EXPECT_EQ(store.SetVariable(u"BootOnly", &kA, BS, 1, &b), EFI_SUCCESS);
}

}  // namespace
}  // namespace emu
