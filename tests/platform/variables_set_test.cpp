// SetVariable of the platform variable store: attribute rules, updates, append, delete, the
// authenticated-write policy, the Writes() log and the failure knob.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/variable_store.h"
#include "tests/platform/variable_attributes.h"

namespace emu {
namespace {

using namespace vartest;

// Writes variables through SetVariable and checks the returned status together with what the store
// holds afterwards, seen through Find(), GetVariable or the Writes() log. Three parameterized
// tests carry most of the rules: creating a variable, changing an existing one, and replacing an
// authenticated one. Each row runs against its own store, so rows do not depend on each other.
// Authenticated requests come from Authenticated(), which puts a descriptor in front of the
// payload. The store refuses them unless AllowAuthenticatedWrites(true) was called first.
constexpr EFI_GUID kVendor = Guid("a1b2c3d4-0001-0002-1020-304050607080");

// Fetches a value with one call into a 4096-byte buffer instead of probing for the size. A longer
// value would come back as an error status and an empty vector.
std::vector<uint8_t> Read(VariableStore& store, const CHAR16* name, const EFI_GUID& guid, EFI_STATUS* status,
                          UINT32* attributes = nullptr) {
  std::vector<uint8_t> data(4096);
  UINTN size = data.size();
  *status = store.GetVariable(name, &guid, attributes, &size, data.data());
  // On failure size may hold a needed length instead of a count of bytes read, so the result is
  // emptied rather than cut to size.
  data.resize(*status == EFI_SUCCESS ? size : 0);
  return data;
}

// ---- Attribute rules for a new variable -----------------------------------------------------------

struct CreateRow {
  const char* what;
  const CHAR16* name;
  EFI_GUID guid;
  UINT32 attributes;
  EFI_STATUS status;
};

class SetVariableCreateTest : public ::testing::TestWithParam<CreateRow> {};

TEST_P(SetVariableCreateTest, AppliesAttributeRules) {
  const CreateRow row = GetParam();
  VariableStore store;
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(store.SetVariable(row.name, &row.guid, row.attributes, sizeof(data), data), row.status) << row.what;
  // Looks into the store directly, so the check does not depend on the rules of GetVariable.
  const Variable* v = store.Find(row.name, row.guid);
  if (row.status == EFI_SUCCESS) {
    ASSERT_NE(v, nullptr) << row.what;
    // Append describes the operation and is not a property of the variable, so it is masked out of
    // the expected attributes.
    EXPECT_EQ(v->attributes, row.attributes & ~AP) << row.what;
    EXPECT_EQ(v->data, std::vector<uint8_t>(data, data + 4)) << row.what;
  } else {
    EXPECT_EQ(v, nullptr) << row.what << ": a refused write leaves nothing behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SetVariableCreateTest,
    ::testing::Values(
        CreateRow{"boot-service volatile", u"V", kVendor, BS, EFI_SUCCESS},
        CreateRow{"boot-service non-volatile", u"V", kVendor, NV | BS, EFI_SUCCESS},
        CreateRow{"runtime non-volatile", u"V", kVendor, NV | BS | RT, EFI_SUCCESS},
        CreateRow{"runtime volatile", u"V", kVendor, BS | RT, EFI_SUCCESS},
        CreateRow{"runtime access without boot-service access", u"V", kVendor, NV | RT, EFI_INVALID_PARAMETER},
        CreateRow{"runtime only, volatile", u"V", kVendor, RT, EFI_INVALID_PARAMETER},
        CreateRow{"no access attribute creates nothing", u"V", kVendor, NV, EFI_NOT_FOUND},
        CreateRow{"unknown attribute bit", u"V", kVendor, NV | BS | 0x100, EFI_INVALID_PARAMETER},
        CreateRow{"append creates a missing variable", u"V", kVendor, NV | BS | AP, EFI_SUCCESS},
        CreateRow{"hardware error record", u"HwErrRec0001", kHardwareErrorVariableGuid, NV | BS | RT | HR, EFI_SUCCESS},
        CreateRow{"hardware error record without runtime access", u"HwErrRec0001", kHardwareErrorVariableGuid,
                  NV | BS | HR, EFI_INVALID_PARAMETER},
        CreateRow{"hardware error record, volatile", u"HwErrRec0001", kHardwareErrorVariableGuid, BS | RT | HR,
                  EFI_INVALID_PARAMETER},
        CreateRow{"hardware error record with another name", u"ErrRec0001", kHardwareErrorVariableGuid,
                  NV | BS | RT | HR, EFI_INVALID_PARAMETER},
        CreateRow{"hardware error record in another namespace", u"HwErrRec0001", kVendor, NV | BS | RT | HR,
                  EFI_INVALID_PARAMETER},
        CreateRow{"HwErrRec name without the attribute is an ordinary variable", u"HwErrRec0002",
                  kHardwareErrorVariableGuid, NV | BS | RT, EFI_SUCCESS},
        CreateRow{"count-based authenticated write is deprecated", u"V", kVendor, NV | BS | RT | AW, EFI_UNSUPPORTED},
        CreateRow{"time-based authenticated write cannot be verified", u"db", kVendor, NV | BS | RT | TA,
                  EFI_SECURITY_VIOLATION},
        CreateRow{"empty name", u"", kVendor, NV | BS, EFI_INVALID_PARAMETER}));

TEST(SetVariableTest, RejectsMissingArguments) {
  VariableStore store;
  const uint8_t byte = 1;
  EXPECT_EQ(store.SetVariable(nullptr, &kVendor, BS, 1, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.SetVariable(u"V", nullptr, BS, 1, &byte), EFI_INVALID_PARAMETER);
  // A size of 1 with no data is refused; a null pointer is acceptable only where the size is 0.
  EXPECT_EQ(store.SetVariable(u"V", &kVendor, BS, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(store.All().empty());
  EXPECT_EQ(store.Writes().size(), 3u) << "refused calls are logged too";
}

// ---- Existing variables: replace, attribute change, append, delete --------------------------------

struct UpdateRow {
  const char* what;
  UINT32 attributes;
  std::vector<uint8_t> data;  // empty: size 0 and no buffer
  EFI_STATUS status;
  bool exists;                 // afterwards
  std::vector<uint8_t> value;  // afterwards, when it exists
};

class SetVariableUpdateTest : public ::testing::TestWithParam<UpdateRow> {};

TEST_P(SetVariableUpdateTest, ChangesExistingVariable) {
  const UpdateRow row = GetParam();
  VariableStore store;
  const uint8_t initial[3] = {0xA, 0xB, 0xC};
  // Each row starts from the same 3-byte variable with NV, BS and RT, so a row with other
  // attributes is a mismatch against these.
  ASSERT_EQ(store.SetVariable(u"Order", &kVendor, NV | BS | RT, sizeof(initial), initial), EFI_SUCCESS);
  EXPECT_EQ(store.SetVariable(u"Order", &kVendor, row.attributes, row.data.size(),
                              row.data.empty() ? nullptr : row.data.data()),
            row.status)
      << row.what;
  EFI_STATUS status;
  UINT32 attributes = 0;
  // Reads back even when the write was refused, because the old value must then still be there
  // unchanged.
  const std::vector<uint8_t> value = Read(store, u"Order", kVendor, &status, &attributes);
  if (row.exists) {
    EXPECT_EQ(status, EFI_SUCCESS) << row.what;
    EXPECT_EQ(value, row.value) << row.what;
    EXPECT_EQ(attributes, NV | BS | RT) << row.what << ": append is not a stored attribute";
  } else {
    EXPECT_EQ(status, EFI_NOT_FOUND) << row.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SetVariableUpdateTest,
    ::testing::Values(
        UpdateRow{"replace", NV | BS | RT, {1, 2}, EFI_SUCCESS, true, {1, 2}},
        UpdateRow{"append", NV | BS | RT | AP, {0xD, 0xE}, EFI_SUCCESS, true, {0xA, 0xB, 0xC, 0xD, 0xE}},
        UpdateRow{"append of nothing changes nothing", NV | BS | RT | AP, {}, EFI_SUCCESS, true, {0xA, 0xB, 0xC}},
        UpdateRow{"size 0 deletes", NV | BS | RT, {}, EFI_SUCCESS, false, {}},
        UpdateRow{"attributes 0 delete", 0, {}, EFI_SUCCESS, false, {}},
        UpdateRow{"attributes 0 delete even with data", 0, {9}, EFI_SUCCESS, false, {}},
        UpdateRow{"other attributes", BS | RT, {1}, EFI_INVALID_PARAMETER, true, {0xA, 0xB, 0xC}},
        UpdateRow{"other attributes on delete", NV | BS, {}, EFI_INVALID_PARAMETER, true, {0xA, 0xB, 0xC}},
        UpdateRow{"other attributes on append", NV | BS | AP, {1}, EFI_INVALID_PARAMETER, true, {0xA, 0xB, 0xC}}));

TEST(SetVariableTest, DeletingMissingVariableIsNotFound) {
  VariableStore store;
  // Both forms of delete, attributes 0 and size 0, report a variable that is not there.
  EXPECT_EQ(store.SetVariable(u"Missing", &kVendor, kNoVariableAttributes, 0, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(store.SetVariable(u"Missing", &kVendor, NV | BS | RT, 0, nullptr), EFI_NOT_FOUND);
  // Appending nothing to a missing variable does nothing and is not an error.
  EXPECT_EQ(store.SetVariable(u"Missing", &kVendor, NV | BS | AP, 0, nullptr), EFI_SUCCESS);
  // The empty append succeeded without creating an empty variable.
  EXPECT_EQ(store.Find(u"Missing", kVendor), nullptr);
}

TEST(SetVariableTest, DeletedVariableCanBeCreatedWithOtherAttributes) {
  VariableStore store;
  const uint8_t b = 7;
  ASSERT_EQ(store.SetVariable(u"V", &kVendor, NV | BS, 1, &b), EFI_SUCCESS);
  // Attributes are fixed for as long as the variable exists. Deleting it first is what allows the
  // next write to use BS alone; without this step it would fail as a mismatch.
  ASSERT_EQ(store.SetVariable(u"V", &kVendor, kNoVariableAttributes, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(store.SetVariable(u"V", &kVendor, BS, 1, &b), EFI_SUCCESS);
  ASSERT_NE(store.Find(u"V", kVendor), nullptr);
  EXPECT_EQ(store.Find(u"V", kVendor)->attributes, BS);
}

TEST(SetVariableTest, SameNameInTwoNamespacesAreTwoVariables) {
  VariableStore store;
  const uint8_t a = 1, b = 2;
  ASSERT_EQ(store.SetVariable(u"V", &kVendor, BS, 1, &a), EFI_SUCCESS);
  ASSERT_EQ(store.SetVariable(u"V", &EFI_GLOBAL_VARIABLE, NV | BS | RT, 1, &b), EFI_SUCCESS);
  // A variable is identified by name and GUID together, so this delete must leave the one in the
  // global namespace alone.
  ASSERT_EQ(store.SetVariable(u"V", &kVendor, kNoVariableAttributes, 0, nullptr), EFI_SUCCESS);
  ASSERT_NE(store.Find(u"V", EFI_GLOBAL_VARIABLE), nullptr);
  EXPECT_EQ(store.Find(u"V", EFI_GLOBAL_VARIABLE)->data, std::vector<uint8_t>{2});
}

TEST(SetVariableTest, HardwareErrorRecordIsDeletedWithItsAttributes) {
  VariableStore store;
  // The four letters are followed by four zero bytes, as the rest of the array is
  // zero-initialized.
  const uint8_t record[8] = {'C', 'P', 'E', 'R'};
  ASSERT_EQ(store.SetVariable(u"HwErrRec0000", &kHardwareErrorVariableGuid, NV | BS | RT | HR, sizeof(record), record),
            EFI_SUCCESS);
  // Deletes by size 0, so the attributes must match the stored ones, HR included.
  EXPECT_EQ(store.SetVariable(u"HwErrRec0000", &kHardwareErrorVariableGuid, NV | BS | RT | HR, 0, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(store.Find(u"HwErrRec0000", kHardwareErrorVariableGuid), nullptr);
}

// ---- Writes() log and the failure knob ------------------------------------------------------------

TEST(SetVariableTest, WritesLogEveryCallWithItsAgent) {
  VariableStore store;
  std::string agent = "BoardPlatformDxe";
  // The lambda captures agent by reference, so changing the string between two calls changes the
  // name under which the next write is logged.
  store.SetAgentSource([&] { return agent; });
  const uint8_t data[2] = {5, 6};
  store.SetVariable(u"A", &kVendor, NV | BS, 2, data);
  agent = "KavrelBootDxe";
  store.SetVariable(u"A", &kVendor, NV | BS, 0, nullptr);
  // The variable was already deleted by the call before, so this one fails with EFI_NOT_FOUND. It
  // is there to show that failed calls are logged as well.
  store.SetVariable(u"A", &kVendor, kNoVariableAttributes, 0, nullptr);
  store.Put(u"Host", kVendor, BS, {1});  // host side: not logged

  const std::vector<VariableWrite>& w = store.Writes();
  // Three SetVariable calls make three entries in call order; the Put() does not add a fourth.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].agent, "BoardPlatformDxe");
  EXPECT_EQ(w[0].name, u"A");
  EXPECT_TRUE(GuidEquals(w[0].guid, kVendor));
  EXPECT_EQ(w[0].attributes, NV | BS);
  EXPECT_EQ(w[0].data, (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(w[0].status, EFI_SUCCESS);
  EXPECT_EQ(w[1].agent, "KavrelBootDxe");
  // A delete is logged with empty data and not with the value it removed.
  EXPECT_TRUE(w[1].data.empty());
  EXPECT_EQ(w[1].status, EFI_SUCCESS);
  EXPECT_EQ(w[2].status, EFI_NOT_FOUND);
  store.ClearWrites();
  EXPECT_TRUE(store.Writes().empty());
}

TEST(SetVariableTest, FailNextSetFailsExactlyOneCallAndChangesNothing) {
  VariableStore store;
  const uint8_t one = 1, two = 2;
  ASSERT_EQ(store.SetVariable(u"V", &kVendor, NV | BS, 1, &one), EFI_SUCCESS);
  // Arms a failure for the next call only. That call must leave the old value 1 in place and still
  // appear in the log, and the repeated call then goes through.
  store.FailNextSet(EFI_DEVICE_ERROR);
  EXPECT_EQ(store.SetVariable(u"V", &kVendor, NV | BS, 1, &two), EFI_DEVICE_ERROR);
  EXPECT_EQ(store.Find(u"V", kVendor)->data, std::vector<uint8_t>{1});
  EXPECT_EQ(store.Writes().back().status, EFI_DEVICE_ERROR);
  EXPECT_EQ(store.SetVariable(u"V", &kVendor, NV | BS, 1, &two), EFI_SUCCESS);
  EXPECT_EQ(store.Find(u"V", kVendor)->data, std::vector<uint8_t>{2});
}

// ---- Time-based authenticated writes --------------------------------------------------------------

constexpr EFI_GUID kPkcs7CertType = Guid("4aafd29d-68df-49ee-8aa9-347d375665a7");

// An EFI_VARIABLE_AUTHENTICATION_2 descriptor (time stamp, WIN_CERTIFICATE_UEFI_GUID with a dummy
// signature) followed by the payload.
std::vector<uint8_t> Authenticated(UINT16 year, UINT8 second, const std::vector<uint8_t>& payload,
                                   UINT16 certType = 0x0EF1, UINT8 pad1 = 0) {
  // Zero-initialized, so fields that are not set below stay 0. Month and day are the same for all
  // requests, which leaves year and second to decide which time stamp is newer.
  EFI_TIME t{};
  t.Year = year;
  t.Month = 6;
  t.Day = 1;
  t.Second = second;
  // Normally 0; a non-zero value makes a time stamp that the store must refuse.
  t.Pad1 = pad1;
  const std::vector<uint8_t> signature = {0x30, 0x82, 0x00, 0x01};
  // Covers the certificate alone: length (4), revision (2), type (2), GUID (16) and the 4
  // signature bytes make 28. Neither the time stamp nor the payload is included.
  const UINT32 certLength = 24 + UINT32(signature.size());
  // The time stamp takes 16 bytes, so the whole descriptor is 16 + 28 = 44 bytes and the payload
  // starts at offset 44.
  std::vector<uint8_t> out(16 + certLength);
  std::memcpy(out.data(), &t, 16);
  std::memcpy(out.data() + 16, &certLength, 4);
  const UINT16 revision = 0x0200;
  std::memcpy(out.data() + 20, &revision, 2);
  std::memcpy(out.data() + 22, &certType, 2);
  std::memcpy(out.data() + 24, &kPkcs7CertType, 16);
  std::memcpy(out.data() + 40, signature.data(), signature.size());
  // Appended last, behind the descriptor. An empty payload leaves a request of exactly 44 bytes,
  // which the store takes as a delete.
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(AuthenticatedWriteTest, RefusedAndRecordedWithoutTheHostKnob) {
  VariableStore store;
  const std::vector<uint8_t> request = Authenticated(2024, 0, {1, 2, 3});
  EXPECT_EQ(store.SetVariable(u"db", &kVendor, NV | BS | RT | TA, request.size(), request.data()),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(store.Find(u"db", kVendor), nullptr);
  ASSERT_EQ(store.Writes().size(), 1u);
  EXPECT_EQ(store.Writes()[0].attributes, NV | BS | RT | TA);
  // The log keeps the request as it was passed in, 44 descriptor bytes and 3 payload bytes, and
  // not just the payload.
  EXPECT_EQ(store.Writes()[0].data, request);
  EXPECT_EQ(store.Writes()[0].status, EFI_SECURITY_VIOLATION);
}

TEST(AuthenticatedWriteTest, KnobStoresPayloadBehindTheDescriptor) {
  VariableStore store;
  // Has to be set before the write; without it the same kind of request ends in
  // EFI_SECURITY_VIOLATION.
  store.AllowAuthenticatedWrites(true);
  const std::vector<uint8_t> first = Authenticated(2024, 0, {1, 2, 3});
  ASSERT_EQ(store.SetVariable(u"db", &kVendor, NV | BS | RT | TA, first.size(), first.data()), EFI_SUCCESS);
  ASSERT_NE(store.Find(u"db", kVendor), nullptr);
  // The descriptor is stripped before storing, so readers see just the payload, while TA stays
  // among the attributes.
  EXPECT_EQ(store.Find(u"db", kVendor)->data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(store.Find(u"db", kVendor)->attributes, NV | BS | RT | TA);

  // Append needs no newer time stamp.
  const std::vector<uint8_t> more = Authenticated(2024, 0, {4});
  // Carries the same time stamp as the first write, which would be refused for a replacement. The
  // descriptor of the appended request is stripped too, so the value grows by one byte.
  ASSERT_EQ(store.SetVariable(u"db", &kVendor, NV | BS | RT | TA | AP, more.size(), more.data()), EFI_SUCCESS);
  EXPECT_EQ(store.Find(u"db", kVendor)->data, (std::vector<uint8_t>{1, 2, 3, 4}));
}

struct AuthRow {
  const char* what;
  std::vector<uint8_t> request;
  UINT32 attributes;
  EFI_STATUS status;
};

class AuthenticatedUpdateTest : public ::testing::TestWithParam<AuthRow> {};

TEST_P(AuthenticatedUpdateTest, ChecksTheDescriptorButNotTheSignature) {
  const AuthRow row = GetParam();
  VariableStore store;
  store.AllowAuthenticatedWrites(true);
  // The stored time stamp, second 10 of 2024, is the mark that the rows are measured against.
  const std::vector<uint8_t> initial = Authenticated(2024, 10, {1, 2, 3});
  ASSERT_EQ(store.SetVariable(u"db", &kVendor, NV | BS | RT | TA, initial.size(), initial.data()), EFI_SUCCESS);
  EXPECT_EQ(store.SetVariable(u"db", &kVendor, row.attributes, row.request.size(),
                              row.request.empty() ? nullptr : row.request.data()),
            row.status)
      << row.what;
  // For an accepted row only the status is checked. For a refused one the original three bytes
  // must have survived.
  if (row.status != EFI_SUCCESS) {
    ASSERT_NE(store.Find(u"db", kVendor), nullptr) << row.what;
    EXPECT_EQ(store.Find(u"db", kVendor)->data, (std::vector<uint8_t>{1, 2, 3})) << row.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AuthenticatedUpdateTest,
    ::testing::Values(
        AuthRow{"newer time stamp replaces", Authenticated(2024, 11, {9}), NV | BS | RT | TA, EFI_SUCCESS},
        AuthRow{"same time stamp is a replay", Authenticated(2024, 10, {9}), NV | BS | RT | TA, EFI_SECURITY_VIOLATION},
        AuthRow{"older time stamp", Authenticated(2023, 59, {9}), NV | BS | RT | TA, EFI_SECURITY_VIOLATION},
        AuthRow{"descriptor with no payload deletes", Authenticated(2025, 0, {}), NV | BS | RT | TA, EFI_SUCCESS},
        AuthRow{"certificate of another type", Authenticated(2025, 0, {9}, 0x0002), NV | BS | RT | TA,
                EFI_SECURITY_VIOLATION},
        AuthRow{"time stamp with a pad byte set", Authenticated(2025, 0, {9}, 0x0EF1, 1), NV | BS | RT | TA,
                EFI_SECURITY_VIOLATION},
        AuthRow{"truncated descriptor", std::vector<uint8_t>(20, 0), NV | BS | RT | TA, EFI_SECURITY_VIOLATION},
        AuthRow{"plain delete of an authenticated variable", {}, 0, EFI_SECURITY_VIOLATION},
        AuthRow{"plain write to an authenticated variable", {9}, NV | BS | RT, EFI_INVALID_PARAMETER}));

TEST(AuthenticatedWriteTest, CertificateLengthMayNotReachPastTheData) {
  VariableStore store;
  store.AllowAuthenticatedWrites(true);
  std::vector<uint8_t> request = Authenticated(2024, 0, {1, 2, 3});
  // The request is 44 + 3 = 47 bytes long and its true certificate length is 28. With 47 written
  // instead, the certificate would end at 16 + 47 = 63, beyond the data, and the payload start
  // computed from it would be out of range.
  const UINT32 tooLong = UINT32(request.size());  // 16 + dwLength would pass the end
  // Offset 16 holds the certificate length, directly behind the time stamp. The rest of the
  // request stays valid, so the refusal comes from this field.
  std::memcpy(request.data() + 16, &tooLong, 4);
  EXPECT_EQ(store.SetVariable(u"db", &kVendor, NV | BS | RT | TA, request.size(), request.data()),
            EFI_SECURITY_VIOLATION);
}

}  // namespace
}  // namespace emu
