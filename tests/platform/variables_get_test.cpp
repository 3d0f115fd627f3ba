// GetVariable of the platform variable store: parameter checks and the size probe.
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/variable_store.h"
#include "tests/platform/variable_attributes.h"

namespace emu {
namespace {

using namespace vartest;

// Reads variables from a VariableStore that the fixture fills through Put(), and checks the
// status, size, attributes and buffer bytes that GetVariable returns. The size argument works both
// ways: it carries the room offered in and the length of the value out. The parameterized test
// walks that boundary around a 10-byte value, and the other tests cover missing arguments, failed
// lookups, an empty value and the write log.
constexpr EFI_GUID kVendor = Guid("11111111-2222-3333-4444-555555555555");
// Differs from kVendor in the last digit only, so a lookup that compares just part of the GUID
// would be caught.
constexpr EFI_GUID kOtherVendor = Guid("11111111-2222-3333-4444-555555555556");

class GetVariableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.Put(u"Setup", kVendor, NV | BS | RT, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    store.Put(u"Empty", kVendor, BS, {});
  }
  VariableStore store;
};

TEST_F(GetVariableTest, RejectsMissingArguments) {
  UINTN size = 16;
  UINT8 buffer[16];
  EXPECT_EQ(store.GetVariable(nullptr, &kVendor, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.GetVariable(u"Setup", nullptr, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.GetVariable(u"Setup", &kVendor, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
  // A buffer size without a buffer.
  EXPECT_EQ(store.GetVariable(u"Setup", &kVendor, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 16u);
}

TEST_F(GetVariableTest, UnknownNamesAndVendorsAreNotFound) {
  // Size 0 with no buffer is a valid probe, so the status here comes from the lookup and not from
  // the argument checks.
  UINTN size = 0;
  EXPECT_EQ(store.GetVariable(u"setup", &kVendor, nullptr, &size, nullptr), EFI_NOT_FOUND);  // case matters
  EXPECT_EQ(store.GetVariable(u"Setup", &kOtherVendor, nullptr, &size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(store.GetVariable(u"", &kVendor, nullptr, &size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(size, 0u);
}

// One row per buffer size offered for the 10-byte "Setup".
struct ProbeRow {
  UINTN offered;
  bool nullBuffer;
  EFI_STATUS status;
  UINTN sizeAfter;
};

class GetVariableProbeTest : public GetVariableTest, public ::testing::WithParamInterface<ProbeRow> {};

TEST_P(GetVariableProbeTest, ReportsSizeAndAttributes) {
  const ProbeRow row = GetParam();
  // The 0xEE fill is not a byte of the stored value, so a stray write shows up, both on a failed
  // read and past the tenth byte.
  std::vector<UINT8> buffer(32, 0xEE);
  UINTN size = row.offered;
  UINT32 attributes = 0xDEADBEEF;
  const EFI_STATUS status =
      store.GetVariable(u"Setup", &kVendor, &attributes, &size, row.nullBuffer ? nullptr : buffer.data());
  EXPECT_EQ(status, row.status);
  EXPECT_EQ(size, row.sizeAfter);
  // Attributes come back with the probe as well as with the data.
  EXPECT_EQ(attributes, NV | BS | RT);
  if (status == EFI_SUCCESS) {
    for (UINT8 i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], i + 1);
  } else {
    for (UINT8 b : buffer) EXPECT_EQ(b, 0xEE) << "nothing may be written on a failed read";
  }
  // Bytes past the value stay untouched.
  for (size_t i = 10; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(SizeProbe, GetVariableProbeTest,
                         ::testing::Values(ProbeRow{0, true, EFI_BUFFER_TOO_SMALL, 10},
                                           ProbeRow{0, false, EFI_BUFFER_TOO_SMALL, 10},
                                           ProbeRow{9, false, EFI_BUFFER_TOO_SMALL, 10},
                                           ProbeRow{10, false, EFI_SUCCESS, 10}, ProbeRow{32, false, EFI_SUCCESS, 10}));

TEST_F(GetVariableTest, AttributesAreOptional) {
  UINT8 buffer[10];
  UINTN size = sizeof(buffer);
  EXPECT_EQ(store.GetVariable(u"Setup", &kVendor, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[9], 10);
}

// A value of 0 bytes fits in a buffer of size 0, so this is a success and not
// EFI_BUFFER_TOO_SMALL.
TEST_F(GetVariableTest, ZeroLengthVariableReadsWithoutBuffer) {
  UINTN size = 0;
  UINT32 attributes = 0;
  EXPECT_EQ(store.GetVariable(u"Empty", &kVendor, &attributes, &size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(attributes, BS);
}

TEST_F(GetVariableTest, ReadsAreNotLoggedAsWrites) {
  UINTN size = 0;
  store.GetVariable(u"Setup", &kVendor, nullptr, &size, nullptr);
  // This also shows that the two Put() calls in SetUp() are not logged.
  EXPECT_TRUE(store.Writes().empty());
}

}  // namespace
}  // namespace emu
