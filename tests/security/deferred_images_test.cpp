// Deferral of external images until the end of DXE, the list GetImageInfo reports, and the
// ready-to-lock check when no external image ran in between.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "platform/boot/platform.h"
#include "platform/core/status_code_router.h"
#include "support/device_path_utilities.h"
#include "security/deferred_images.h"
#include "tests/security/security_fixture.h"

namespace {

using emu::DevicePathBuilder;
using sectest::Dp;

// Drives the deferral calls through an emulated core and checks their state from outside. SetUp
// enters the driver and starts the deferral service, so each test begins before the end of DXE.
// Tests then feed device paths to DeferImageIfEarly, signal the end of DXE or install the
// ready-to-lock protocol, and read the outcome through GetImageInfo, the count, live events or
// reported status codes. The death tests run the halting path in a child process and judge it by
// exit code and stderr text.
class DeferredImages : public sectest::SecurityFixture {
 protected:
  void SetUp() override {
    SecurityFixture::SetUp();
    ASSERT_EQ(Enter(), EFI_SUCCESS);
    StartDeferredImageLoad();
  }
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* const This = const_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(&gDeferredImageLoad);
  std::vector<uint8_t> App(const std::u16string& name) {
    return DevicePathBuilder().PciRoot(0).Pci(0x17, 0).File(name).Bytes();
  }
  // The image pointer and size start as 1 and 99, so a later check for null and 0 proves that
  // GetImageInfo wrote them. Both are handed out even on failure, while the path is copied on
  // success alone; the copy stays comparable after a later call shortens the list.
  EFI_STATUS Info(UINTN index, std::vector<uint8_t>* path, BOOLEAN* bootOption, VOID** image = nullptr,
                  UINTN* size = nullptr) {
    EFI_DEVICE_PATH_PROTOCOL* p = nullptr;
    VOID* i = reinterpret_cast<VOID*>(1);
    UINTN s = 99;
    const EFI_STATUS status = This->GetImageInfo(This, index, &p, &i, &s, bootOption);
    if (!EFI_ERROR(status) && path != nullptr) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(p);
      *path = std::vector<uint8_t>(bytes, bytes + DevicePathByteSize(p));
    }
    if (image != nullptr) *image = i;
    if (size != nullptr) *size = s;
    return status;
  }
};

TEST_F(DeferredImages, BeforeTheEndOfDxeAnImageIsRefusedEveryTimeAndRecordedOnce) {
  // sameAsA has its own buffer, so a duplicate test that compared pointers instead of bytes would
  // record three entries.
  const auto a = App(u"\\a.efi"), sameAsA = App(u"\\a.efi"), b = App(u"\\b.efi");
  EXPECT_EQ(DeferImageIfEarly(Dp(a), kTrue), EFI_ACCESS_DENIED);
  EXPECT_EQ(DeferImageIfEarly(Dp(sameAsA), kFalse), EFI_ACCESS_DENIED);  // same bytes elsewhere
  EXPECT_EQ(DeferImageIfEarly(Dp(b), kFalse), EFI_ACCESS_DENIED);
  // A null path passes even this early and adds nothing: the count below stays at two.
  EXPECT_EQ(DeferImageIfEarly(nullptr, kFalse), EFI_SUCCESS);
  ASSERT_EQ(DeferredImageCount(), 2u);
  std::vector<uint8_t> path;
  BOOLEAN bootOption = kFalse;
  VOID* image = nullptr;
  UINTN size = 0;
  ASSERT_EQ(Info(0, &path, &bootOption, &image, &size), EFI_SUCCESS);
  EXPECT_EQ(path, a);
  EXPECT_EQ(bootOption, kTrue);  // the BootPolicy of the first, recorded load
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(Info(1, &path, &bootOption), EFI_SUCCESS);
  EXPECT_EQ(path, b);
  EXPECT_EQ(bootOption, kFalse);
  EXPECT_EQ(Info(2, &path, &bootOption), EFI_NOT_FOUND);
}

TEST_F(DeferredImages, AfterTheEndOfDxeImagesPassAndLoadedOnesLeaveTheListAtIndexZero) {
  const auto a = App(u"\\a.efi"), b = App(u"\\b.efi");
  DeferImageIfEarly(Dp(a), kFalse);
  DeferImageIfEarly(Dp(b), kFalse);
  core.SignalEventGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_TRUE(EndOfDxeSeen());
  EXPECT_FALSE(ExternalImageAfterEndOfDxe());
  EXPECT_EQ(DeferImageIfEarly(Dp(a), kFalse), EFI_SUCCESS);
  // Passing the deferral check is not running: the flag waits for the handlers' verdict.
  EXPECT_FALSE(ExternalImageAfterEndOfDxe());
  NoteExternalImageAdmitted();
  EXPECT_TRUE(ExternalImageAfterEndOfDxe());
  std::vector<uint8_t> path;
  BOOLEAN bootOption = kFalse;
  ASSERT_EQ(Info(1, &path, &bootOption), EFI_SUCCESS);  // no compaction past index 0
  EXPECT_EQ(path, b);
  // Index 1 has to be asked first. Asking for index 0 drops entry a, which has passed the check
  // since, and moves b from index 1 to 0; index 1 is then past the end.
  ASSERT_EQ(Info(0, &path, &bootOption), EFI_SUCCESS);
  EXPECT_EQ(path, b);
  EXPECT_EQ(Info(1, &path, &bootOption), EFI_NOT_FOUND);
  // A new image after the end of DXE is not recorded.
  EXPECT_EQ(DeferImageIfEarly(Dp(App(u"\\c.efi")), kFalse), EFI_SUCCESS);
  EXPECT_EQ(DeferredImageCount(), 1u);
}

TEST_F(DeferredImages, GetImageInfoRefusesEveryMissingArgument) {
  // One real entry is recorded so that the last call can succeed. That shows the refusals before
  // it come from the single null argument in each call and not from an empty list.
  DeferImageIfEarly(Dp(App(u"\\a.efi")), kFalse);
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  VOID* image = nullptr;
  UINTN size = 0;
  BOOLEAN bootOption = kFalse;
  EXPECT_EQ(This->GetImageInfo(nullptr, 0, &path, &image, &size, &bootOption), EFI_INVALID_PARAMETER);
  EXPECT_EQ(This->GetImageInfo(This, 0, nullptr, &image, &size, &bootOption), EFI_INVALID_PARAMETER);
  EXPECT_EQ(This->GetImageInfo(This, 0, &path, nullptr, &size, &bootOption), EFI_INVALID_PARAMETER);
  EXPECT_EQ(This->GetImageInfo(This, 0, &path, &image, nullptr, &bootOption), EFI_INVALID_PARAMETER);
  EXPECT_EQ(This->GetImageInfo(This, 0, &path, &image, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(This->GetImageInfo(This, 0, &path, &image, &size, &bootOption), EFI_SUCCESS);
}

TEST_F(DeferredImages, OutOfPoolRefusesTheImageWithoutRecordingIt) {
  for (UINT64 failing : {1u, 2u}) {  // the array growth, then the path copy
    core.FailAllocation(failing);
    EXPECT_EQ(DeferImageIfEarly(Dp(App(u"\\a.efi")), kFalse), EFI_ACCESS_DENIED) << failing;
    // With failing at 2 the array has already grown when the path copy fails, and the count must
    // still not move.
    EXPECT_EQ(DeferredImageCount(), 0u) << failing;
  }
  // Zero switches the forced failure off; the same image is then recorded normally, so the failed
  // attempts left the list usable.
  core.FailAllocation(0);
  EXPECT_EQ(DeferImageIfEarly(Dp(App(u"\\a.efi")), kFalse), EFI_ACCESS_DENIED);
  EXPECT_EQ(DeferredImageCount(), 1u);
}

TEST_F(DeferredImages, ReadyToLockWithoutAnExternalImageOnlyClosesItsEvent) {
  core.SignalEventGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  // Counted after the end-of-DXE signal, so events closed by that signal do not blur the
  // difference of one.
  const size_t events = core.LiveEvents().size();
  core.InstallProtocol(nullptr, emu::kDxeSmmReadyToLockProtocolGuid, nullptr);
  EXPECT_EQ(core.LiveEvents().size(), events - 1);
  EXPECT_TRUE(core.StatusCodes().Reported().empty());
  // An external image after ready to lock changes nothing.
  EXPECT_EQ(DeferImageIfEarly(Dp(App(u"\\a.efi")), kFalse), EFI_SUCCESS);
  core.InstallProtocol(nullptr, emu::kDxeSmmReadyToLockProtocolGuid, nullptr);
  EXPECT_TRUE(core.StatusCodes().Reported().empty());
}

// The halt is an endless spin: the machine's dead-loop handler jumps back out of it, and the test
// tells a halt from a return without any wall-clock wait.
bool gReported = false;
// A plain function without a context argument, so the result goes into a global. Both type and
// value must match; other status codes leave the flag alone.
EFI_STATUS EFIAPI Listener(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32, EFI_GUID*,
                           EFI_STATUS_CODE_DATA*) {
  if (type == kIllegalSoftwareStateCodeType && value == kIllegalSoftwareStateCodeValue) gReported = true;
  return EFI_SUCCESS;
}

// In a child process, because a halt leaves the core inside a notification at raised TPL.
class DeferredImagesDeathTest : public DeferredImages {
 protected:
  void HaltAtReadyToLock(bool withStatusCodeProtocol) {
    gReported = false;
    // In the PI status code router, TPL_HIGH_LEVEL asks for a direct call at report time. A
    // callback queued for a lower TPL would not run before the halt.
    core.StatusCodes().Register(Listener, TPL_HIGH_LEVEL);
    if (!withStatusCodeProtocol) {
      EFI_HANDLE handle = nullptr;
      // The buffer has room for one handle, so the lookup relies on a single handle carrying the
      // protocol.
      UINTN size = sizeof handle;
      void* protocol = nullptr;
      core.BootServices()->LocateHandle(ByProtocol, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &size, &handle);
      core.BootServices()->HandleProtocol(handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &protocol);
      // Uninstalling needs the exact interface pointer, which is why HandleProtocol fetches it
      // first.
      core.BootServices()->UninstallProtocolInterface(handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, protocol);
    }
    core.SignalEventGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    DeferImageIfEarly(Dp(App(u"\\late.efi")), kFalse);
    NoteExternalImageAdmitted();  // the handler pass admitted it: the flag is set
    machine.SetHaltHandler([] {
      std::fprintf(stderr, "halted, %s\n", gReported ? "reported" : "not reported");
      // _exit does not flush stdio, and the parent matches this text.
      std::fflush(stderr);
      _exit(3);
    });
    core.InstallProtocol(nullptr, emu::kDxeSmmReadyToLockProtocolGuid, nullptr);
    // Reached when the ready-to-lock notification returns; exit code 0 then fails the expectation
    // of 3.
    std::fprintf(stderr, "returned\n");
    _exit(0);
  }
};

TEST_F(DeferredImagesDeathTest, AnExternalImageAfterTheEndOfDxeHaltsAtReadyToLockWithOrWithoutTheReport) {
  EXPECT_EXIT(HaltAtReadyToLock(true), testing::ExitedWithCode(3), "halted, reported");
  EXPECT_EXIT(HaltAtReadyToLock(false), testing::ExitedWithCode(3), "halted, not reported");
}

}  // namespace
