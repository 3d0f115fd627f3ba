// The handler registry: its ordering invariant, its growth, and the rules of one pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/security_protocols.h"
#include "tests/security/security_fixture.h"

namespace {

using sectest::Dp;

// Handlers that write their name into a trace and answer what the test sets.
std::string gTrace;
EFI_STATUS gAnswer[4];
template <int N>
EFI_STATUS Handler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  gTrace += static_cast<char>('A' + N);
  return gAnswer[N];
}
// Registers handler C behind itself while the pass runs.
EFI_STATUS RegisteringHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  gTrace += 'R';
  AddSecurityHandler(Handler<2>, SEC_OP_MEASURE);
  return EFI_SUCCESS;
}
// A measuring handler that, on its first call only, registers handler A (not measuring) in front of
// itself.
bool gRegisteredInFront = false;
EFI_STATUS RegisteringInFrontHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  gTrace += 'M';
  if (!gRegisteredInFront) {
    gRegisteredInFront = true;
    AddSecurityHandler(Handler<0>, SEC_OP_VERIFY);
  }
  return EFI_SUCCESS;
}
SecurityHandler Named(char c) {
  switch (c) {
    case 'A': return Handler<0>;
    case 'B': return Handler<1>;
    case 'C': return Handler<2>;
    default: return Handler<3>;
  }
}

class SecurityHandlers : public sectest::SecurityFixture {
 protected:
  void SetUp() override {
    SecurityFixture::SetUp();
    ASSERT_EQ(Enter(), EFI_SUCCESS);
    gTrace.clear();
    for (auto& a : gAnswer) a = EFI_SUCCESS;
  }
  std::string Order() const {
    std::string order;
    for (UINTN i = 0; i < SecurityHandlerCount(); ++i) {
      const SecurityHandlerEntry* e = SecurityHandlerAt(i);
      for (char c : std::string("ABCD"))
        if (e->handler == Named(c)) order += c;
    }
    return order;
  }
  const std::vector<uint8_t> path = emu::DevicePathBuilder().PciRoot(0).Pci(1, 0).Bytes();
  uint8_t file[16] = {'M', 'Z'};
};

TEST_F(SecurityHandlers, MeasuringHandlersStayBehindAllOthersInRegistrationOrder) {
  struct Row {
    std::vector<std::pair<char, UINT32>> registrations;
    const char* order;
  } rows[] = {
      // The driver's own sequence: admission, measurement, then verification once armed.
      {{{'A', 0x09}, {'C', 0x80000004}, {'B', 0x80000001}}, "ABC"},
      {{{'C', 0x04}, {'D', 0x04}, {'A', 0x01}, {'B', 0x08}}, "ABCD"},
      {{{'A', 0x05}, {'B', 0x01}}, "BA"},  // a mask with the measure bit counts as measuring
      {{{'A', 0x01}, {'B', 0x02}, {'C', 0x10}}, "ABC"},
  };
  for (const Row& row : rows) {
    sectest::ResetDriverState();
    for (const auto& [name, mask] : row.registrations) ASSERT_EQ(AddSecurityHandler(Named(name), mask), EFI_SUCCESS);
    EXPECT_EQ(Order(), row.order);
  }
}

TEST_F(SecurityHandlers, RegistryGrowsBeyondOneBlockAndKeepsTheInvariant) {
  for (int i = 0; i < 20; ++i) AddSecurityHandler(Handler<2>, SEC_OP_MEASURE);
  for (int i = 0; i < 20; ++i) AddSecurityHandler(Handler<0>, SEC_OP_VERIFY);
  ASSERT_EQ(SecurityHandlerCount(), 40u);
  for (UINTN i = 0; i < 40; ++i) EXPECT_EQ(SecurityHandlerAt(i)->handler, i < 20 ? Handler<0> : Handler<2>) << i;
}

TEST_F(SecurityHandlers, AFailedGrowthLeavesTheRegistryAsItWas) {
  for (int i = 0; i < 16; ++i) AddSecurityHandler(Handler<0>, SEC_OP_VERIFY);
  core.FailAllocation(1);
  EXPECT_EQ(AddSecurityHandler(Handler<1>, SEC_OP_VERIFY), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(SecurityHandlerCount(), 16u);
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, Dp(path), file, sizeof file, kFalse), EFI_SUCCESS);
  EXPECT_EQ(gTrace, std::string(16, 'A'));
}

TEST_F(SecurityHandlers, APassRunsTheHandlersOfTheCallsGroupAndOperationInOrder) {
  AddSecurityHandler(Handler<0>, 0x09);        // verify + connect
  AddSecurityHandler(Handler<1>, 0x80000001);  // verify
  AddSecurityHandler(Handler<2>, 0x80000004);  // measure
  AddSecurityHandler(Handler<3>, 0x10);        // authentication state
  struct Row {
    UINT32 operation;
    bool withFile;
    const char* trace;
  } rows[] = {
      {0x0F, true, "ABC"},
      {0x0F, false, "A"},
      {0x10, false, "D"},
      {0x10, true, ""},
      {0x04, true, "C"},
      {0x08, false, "A"},
      // The two tests are separate: a mask may meet the group with one bit and the operation
      // with another.
      {0x08, true, "A"},
  };
  for (const Row& row : rows) {
    gTrace.clear();
    EXPECT_EQ(RunSecurityHandlers(row.operation, 0, Dp(path), row.withFile ? file : nullptr, sizeof file, kFalse),
              EFI_SUCCESS);
    EXPECT_EQ(gTrace, row.trace) << "operation " << row.operation << (row.withFile ? " with file" : " without");
  }
}

TEST_F(SecurityHandlers, TheFirstErrorEndsThePassAndWarningsDoNot) {
  AddSecurityHandler(Handler<0>, 0x09);
  AddSecurityHandler(Handler<1>, 0x80000001);
  AddSecurityHandler(Handler<2>, 0x80000004);
  gAnswer[0] = EFI_WARN_STALE_DATA;
  gAnswer[1] = EFI_ACCESS_DENIED;  // a refused image is not measured
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, Dp(path), file, sizeof file, kFalse), EFI_ACCESS_DENIED);
  EXPECT_EQ(gTrace, "AB");
  gTrace.clear();
  gAnswer[1] = EFI_WARN_UNKNOWN_GLYPH;
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, Dp(path), file, sizeof file, kFalse), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "ABC");
}

TEST_F(SecurityHandlers, AHandlerRegisteredDuringThePassRunsWhenItLandsBehind) {
  AddSecurityHandler(RegisteringHandler, SEC_OP_VERIFY);
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, Dp(path), file, sizeof file, kFalse), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "RC");
}

// The new handler lands in front of the running measuring handler, which moves up by one: the pass
// must neither run the measuring handler again nor the newcomer, and the next pass runs both once.
TEST_F(SecurityHandlers, AHandlerRegisteredInFrontOfARunningMeasuringHandlerDoesNotRepeatIt) {
  gRegisteredInFront = false;
  AddSecurityHandler(RegisteringInFrontHandler, SEC_OP_MEASURE);
  AddSecurityHandler(Handler<2>, SEC_OP_MEASURE);
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, Dp(path), file, sizeof file, kFalse), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "MC");
  gTrace.clear();
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, Dp(path), file, sizeof file, kFalse), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "AMC");
}

TEST_F(SecurityHandlers, NeitherPathNorFileIsAnInvalidParameter) {
  AddSecurityHandler(Handler<0>, 0xFF);
  EXPECT_EQ(RunSecurityHandlers(0x0F, 0, nullptr, nullptr, 0, kFalse), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileAuthentication(&gSecurity2Arch, nullptr, nullptr, 0, kFalse), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gTrace, "");
}

TEST_F(SecurityHandlers, FileAuthenticationStateRunsOnlyAuthStateHandlersAndNeedsAPath) {
  AddSecurityHandler(Handler<0>, 0x09);
  EXPECT_EQ(FileAuthenticationState(&gSecurityArch, 0, Dp(path)), EFI_SUCCESS);
  EXPECT_EQ(FileAuthenticationState(&gSecurityArch, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gTrace, "");
  AddSecurityHandler(Handler<3>, SEC_OP_AUTH_STATE);
  gAnswer[3] = EFI_SECURITY_VIOLATION;
  EXPECT_EQ(FileAuthenticationState(&gSecurityArch, 0x2, Dp(path)), EFI_SECURITY_VIOLATION);
  gAnswer[3] = EFI_WARN_STALE_DATA;  // the pass passes over warnings
  EXPECT_EQ(FileAuthenticationState(&gSecurityArch, 0x2, Dp(path)), EFI_SUCCESS);
  EXPECT_EQ(gTrace, "DD");
}

}  // namespace
