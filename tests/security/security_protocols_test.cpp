// The driver after its start steps and main routine: the protocols it installed, FileAuthentication
// with deferral before the registry, device admission, and the arming of verification.
#include <gtest/gtest.h>

#include "platform/core/variable_store.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/verifier_trigger.h"
#include "platform/services/volume_device.h"
#include "security/measure_image.h"
#include "security/runtime_reserve.h"
#include "security/secure_boot_verify.h"
#include "security/security_lifecycle.h"
#include "security/security_protocols.h"
#include "support/frame/entry_point.h"
#include "support/uefi/deferred_image_load.h"
#include "support/uefi/runtime_services.h"
#include "tests/security/fv_descriptor_hob.h"
#include "tests/security/security_fixture.h"

namespace {

using emu::DevicePathBuilder;
using sectest::Dp;

// One GUID serves as the trusted entry of the descriptor table, as the volume that Start()
// installs and as the volume node of platformImage. Change the three together, or platformImage no
// longer names a file in the platform's own trusted volume.
constexpr EFI_GUID kTrusted = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kFile = {0x44444444, 0x4444, 0x4444, {4, 4, 4, 4, 4, 4, 4, 4}};

class StartedDriver : public sectest::SecurityFixture {
 protected:
  // Arming writes these globals, and they outlive a fixture, so each test sets them back to zero
  // here. The driver is not started yet: a test may first install a trigger or make an allocation
  // fail, and then call Start() or run the steps itself.
  void SetUp() override {
    SecurityFixture::SetUp();
    SecureBootSwitch = 0;
    gSignatureService = nullptr;
    gOptionRomImagePolicy = gRemovableMediaImagePolicy = gFixedMediaImagePolicy = 0;
  }
  // Brings the driver up in the order it relies on: the descriptor table goes into the HOB list
  // before the entry code and the start steps run, then comes the main routine. security2 is
  // fetched by protocol lookup, so Load() and Connect() go through the interface the driver really
  // installed.
  void Start() {
    sectest::AddDescriptorTable(hobs, {{kTrusted, 0, 0, FV_DESC_TRUSTED}});
    ASSERT_EQ(Enter(), EFI_SUCCESS);
    ASSERT_EQ(SecurityConstructorSteps(core.CoreImageHandle(), core.SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(DriverMain(core.CoreImageHandle(), core.SystemTable()), EFI_SUCCESS);
    emu::VolumeDeviceConfig volume;
    volume.devicePath = DevicePathBuilder().Fv(kTrusted).Bytes();
    emu::InstallVolumeDevice(core, volume);
    void* p = nullptr;
    ASSERT_EQ(core.BootServices()->LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &p), EFI_SUCCESS);
    security2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(p);
  }
  // Passing a file buffer makes the call an image load, which is subject to deferral and to the
  // handlers for files. Connect() sends the same path with a null buffer and size 0, which asks
  // about the device connection alone.
  EFI_STATUS Load(const std::vector<uint8_t>& path) {
    return security2->FileAuthentication(security2, Dp(path), file, sizeof file, kFalse);
  }
  EFI_STATUS Connect(const std::vector<uint8_t>& path) {
    return security2->FileAuthentication(security2, Dp(path), nullptr, 0, kFalse);
  }
  // Lists the masks in registry order, so one comparison checks the position of each handler as
  // well as its presence.
  std::vector<UINT32> Masks() const {
    std::vector<UINT32> masks;
    for (UINTN i = 0; i < SecurityHandlerCount(); ++i) masks.push_back(SecurityHandlerAt(i)->mask);
    return masks;
  }

  EFI_SECURITY2_ARCH_PROTOCOL* security2 = nullptr;
  uint8_t file[64] = {'M', 'Z'};
  const std::vector<uint8_t> platformImage = DevicePathBuilder().Fv(kTrusted).FvFile(kFile).Bytes();
  const std::vector<uint8_t> externalImage = DevicePathBuilder().PciRoot(0).Pci(0x17, 0).File(u"\\x.efi").Bytes();
};

TEST_F(StartedDriver, InstallsItsProtocolsReservesTheArenaAndRegistersAdmissionThenMeasurement) {
  Start();
  void* a = nullptr;
  void* b = nullptr;
  EFI_HANDLE handles[2] = {};
  UINTN size = sizeof handles;
  EXPECT_EQ(core.BootServices()->LocateProtocol(&EFI_SECURITY_ARCH_PROTOCOL_GUID, nullptr, &a), EFI_SUCCESS);
  EXPECT_EQ(core.BootServices()->LocateProtocol(&EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, nullptr, &b), EFI_SUCCESS);
  // The handle found here is used below to ask for the second security protocol, which shows that
  // both interfaces sit on one handle and not just somewhere in the database.
  ASSERT_EQ(core.BootServices()->LocateHandle(ByProtocol, &EFI_SECURITY_ARCH_PROTOCOL_GUID, nullptr, &size, handles),
            EFI_SUCCESS);
  void* onSameHandle = nullptr;
  EXPECT_EQ(core.BootServices()->HandleProtocol(handles[0], &EFI_SECURITY2_ARCH_PROTOCOL_GUID, &onSameHandle),
            EFI_SUCCESS);
  EXPECT_EQ(Masks(), (std::vector<UINT32>{0x09, 0x80000004}));

  const auto* arena = static_cast<const UINT64*>(RuntimeArena());
  ASSERT_NE(arena, nullptr);
  const UINT64 base = reinterpret_cast<UINT64>(arena);
  // Five 64-bit words at the start of the arena take 5 * 8 = 40 bytes. Words 0 and 4 therefore
  // hold the address just behind them, and word 1 holds the 65536 - 40 = 65496 bytes that remain.
  EXPECT_EQ(arena[0], base + 40);
  EXPECT_EQ(arena[1], 65536u - 40);
  EXPECT_EQ(arena[2], 0u);
  EXPECT_EQ(arena[3], base + 65536 - 16);
  EXPECT_EQ(arena[4], base + 40);
  bool runtime = false;
  // The arena is looked up by address among the live allocations; if none matches, the flag stays
  // false and the test fails. Both the memory type and the full 65536 bytes must agree.
  for (const auto& alloc : core.LiveAllocations())
    if (alloc.address == base) runtime = alloc.type == EfiRuntimeServicesData && alloc.size == 65536;
  EXPECT_TRUE(runtime);
  // The stop steps release the reserve, the watch and, since the core unloads an image whose
  // entry fails, the trigger event as well.
  const size_t events = core.LiveEvents().size();
  SecurityDestructorSteps(core.CoreImageHandle(), core.SystemTable());
  EXPECT_EQ(RuntimeArena(), nullptr);
  EXPECT_EQ(core.LiveEvents().size(), events - 3);
  EXPECT_EQ(SecurityHandlerCount(), 0u);
}

// Whichever allocation of the start steps fails, the driver either starts with its whole registry
// or fails before it installs anything, with no event of its own left and nothing of its own
// allocated: the core never gets protocols that would answer from an incomplete registry.
class StartUnderFailedAllocation : public StartedDriver, public ::testing::WithParamInterface<int> {};

TEST_P(StartUnderFailedAllocation, StartsWholeOrFailsClosedWithNothingLeft) {
  sectest::AddDescriptorTable(hobs, {{kTrusted, 0, 0, FV_DESC_TRUSTED}});
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  const size_t eventsBefore = core.LiveEvents().size();
  // The failure is armed only after the fixture's own setup, so allocation number 1 is the first
  // one made by the start steps. Zero disarms it again before the checks.
  core.FailAllocation(static_cast<UINT64>(GetParam()));
  const EFI_STATUS steps = SecurityConstructorSteps(core.CoreImageHandle(), core.SystemTable());
  core.FailAllocation(0);
  // Success is a valid result, either because the start steps tolerate this failure or because
  // they make fewer allocations than the parameter. The registry must then hold both handlers in
  // their usual order.
  if (!EFI_ERROR(steps)) {
    EXPECT_EQ(Masks(), (std::vector<UINT32>{kDeviceAdmissionMask, kMeasureImageMask}));
    return;
  }
  EXPECT_EQ(steps, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(SecurityHandlerCount(), 0u);
  EXPECT_EQ(core.LiveEvents().size(), eventsBefore);
  EXPECT_EQ(RuntimeArena(), nullptr);
  void* p = nullptr;
  EXPECT_EQ(core.BootServices()->LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &p), EFI_NOT_FOUND);
}

// Range excludes its end, so the parameter runs from 1 to 8. If the start steps come to allocate
// more often, the range has to grow with them.
INSTANTIATE_TEST_SUITE_P(EveryAllocationOfTheStartSteps, StartUnderFailedAllocation, ::testing::Range(1, 9));

TEST_F(StartedDriver, ExternalImagesAreDeferredBeforeAnyHandlerAndPlatformImagesAreNot) {
  Start();
  emu::DeviceAdmissionService admission;
  admission.Install(core);
  EXPECT_EQ(Load(externalImage), EFI_ACCESS_DENIED);
  EXPECT_TRUE(admission.Checks().empty());  // no handler ran
  EXPECT_EQ(Load(platformImage), EFI_SUCCESS);
  EXPECT_EQ(admission.Checks().size(), 1u);
  // A file image without a path is not deferred; it still passes the handlers.
  EXPECT_EQ(security2->FileAuthentication(security2, nullptr, file, sizeof file, kFalse), EFI_SUCCESS);
  // Only the refused external load was queued. The load without a path added neither a deferred
  // image nor an admission check, which is why the count of checks below goes from 1 to just 2.
  EXPECT_EQ(DeferredImageCount(), 1u);
  core.SignalEventGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_EQ(Load(externalImage), EFI_SUCCESS);
  EXPECT_EQ(admission.Checks().size(), 2u);
}

TEST_F(StartedDriver, DeviceAdmissionRefusesOnlyOnSuccessWithDecisionOne) {
  Start();
  // No service yet: admitted, and the service is looked for again on the next call.
  EXPECT_EQ(Connect(externalImage), EFI_SUCCESS);
  emu::DeviceAdmissionService admission;
  // The refused path is externalImage without its file node, so the refusal of a device must also
  // cover a file that lies on it.
  admission.Refuse(DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Bytes());
  admission.Install(core);
  // The rows run in order against one service and build on each other. The last row sets the
  // decision back to 1 before it makes the checks fail, so that the failure alone explains why the
  // device is admitted.
  struct Row {
    const char* what;
    std::function<void()> set;
    EFI_STATUS connect, load;
  } rows[] = {
      {"refused path", [] {}, EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
      {"decision 2", [&] { admission.SetRefusalDecision(2); }, EFI_SUCCESS, EFI_SUCCESS},
      {"service fails", [&] { admission.SetRefusalDecision(1), admission.FailChecks(EFI_DEVICE_ERROR); }, EFI_SUCCESS,
       EFI_SUCCESS},
  };
  core.SignalEventGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);  // loads reach the handlers
  for (const Row& row : rows) {
    row.set();
    EXPECT_EQ(Connect(externalImage), row.connect) << row.what;
    EXPECT_EQ(Load(externalImage), row.load) << row.what;
    EXPECT_EQ(Connect(platformImage), EFI_SUCCESS) << row.what;
  }
  // Without a path there is no device to ask about, so the handler admits the call.
  EXPECT_EQ(DeviceAdmissionHandler(0, nullptr, file, 1, kFalse), EFI_SUCCESS);
}

TEST_F(StartedDriver, EachTriggerInstallationArmsVerificationOnceMore) {
  Start();
  core.Variables().Put(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0});
  // gSignatureService keeps this address after the test body has ended, until the next SetUp()
  // clears it, so the object needs static lifetime.
  static UINT64 signatureService = 0;
  core.InstallProtocol(nullptr, kSignatureServiceProtocolGuid, &signatureService);
  emu::InstallVerifierTrigger(core);
  // Verification is registered last but stands before measurement, because measuring handlers stay
  // behind all others. An image refused by verification thus ends the pass before it is measured.
  EXPECT_EQ(Masks(), (std::vector<UINT32>{0x09, 0x80000001, 0x80000004}));
  EXPECT_EQ(SecureBootSwitch, 0);
  EXPECT_EQ(static_cast<void*>(gSignatureService), &signatureService);
  EXPECT_EQ(gOptionRomImagePolicy, 4u);
  EXPECT_EQ(gRemovableMediaImagePolicy, 4u);
  EXPECT_EQ(gFixedMediaImagePolicy, 4u);
  core.Variables().Put(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {});
  emu::InstallVerifierTrigger(core);
  // A second trigger adds a second verification entry behind the first one; the registry does not
  // merge equal masks. SecureBoot is read anew at this point, so the switch follows the changed
  // variable.
  EXPECT_EQ(Masks(), (std::vector<UINT32>{0x09, 0x80000001, 0x80000001, 0x80000004}));
  EXPECT_EQ(SecureBootSwitch, 1);  // empty: on
}

// A protocol notification reports installations made after it was registered. A trigger that is
// already there when the watch starts is therefore not seen, and the registry keeps its two
// starting handlers.
TEST_F(StartedDriver, ATriggerInstalledBeforeTheDriverStartedNeverArms) {
  emu::InstallVerifierTrigger(core);
  Start();
  EXPECT_EQ(Masks(), (std::vector<UINT32>{0x09, 0x80000004}));
  EXPECT_EQ(gSignatureService, nullptr);
}

}  // namespace
