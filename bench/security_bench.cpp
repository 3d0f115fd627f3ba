// FileAuthentication of ImageSecurityDxe as the core calls it before every LoadImage and
// ConnectController, on the emulated core (every boot service call goes through its EFIAPI thunks
// and ownership tracking): an image from a trusted firmware volume, an external image from a fixed
// disk before the end of DXE (deferred, found in the list) and after it (handlers run), and a
// connection check. The text of a disk path as the driver renders it is measured in
// device_path_bench.cpp.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/machine/machine.h"
#include "platform/services/block_device.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/volume_device.h"
#include "security/deferred_images.h"
#include "security/device_admission.h"
#include "security/runtime_reserve.h"
#include "security/security_handlers.h"
#include "security/security_lifecycle.h"
#include "security/security_protocols.h"
#include "security/trusted_volumes.h"
#include "support/frame/constructors.h"
#include "support/frame/entry_point.h"
#include "support/frame/globals.h"
#include "support/frame/hob_list.h"
#include "tests/security/fv_descriptor_hob.h"
#include "tests/security/security_driver_state.h"

namespace {

using emu::DevicePathBuilder;

constexpr EFI_GUID kVolume = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kFile = {0x44444444, 0x4444, 0x4444, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kPartition = Guid("1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6");

std::vector<uint8_t> DiskFilePath() {
  return DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x17, 0)
      .Sata(0, 0xFFFF, 0)
      .HardDrive(1, 0x800, 0x3FF800, kPartition)
      .File(u"\\EFI\\BOOT\\BOOTX64.EFI")
      .Bytes();
}

// A started driver on an emulated board with one trusted volume, a fixed disk and the admission
// service.
class StartedSecurityDriver {
 public:
  explicit StartedSecurityDriver(bool endOfDxe) {
    sectest::ResetDriverState();
    hobs_.AddGuid(kPmTimerSettledHobGuid, nullptr, 0);
    sectest::AddDescriptorTable(hobs_, {{kVolume, 0, 0, FV_DESC_TRUSTED}});
    core_.InstallHobList(hobs_);
    ResetHobListCache();
    RunConstructors(core_.CoreImageHandle(), core_.SystemTable(), {nullptr, DxeServicesLookup::BeforeDriverSteps});
    SecurityConstructorSteps(core_.CoreImageHandle(), core_.SystemTable());
    DriverMain(core_.CoreImageHandle(), core_.SystemTable());
    emu::VolumeDeviceConfig volume;
    volume.devicePath = DevicePathBuilder().Fv(kVolume).Bytes();
    emu::InstallVolumeDevice(core_, volume);
    emu::BlockDeviceConfig disk;
    disk.devicePath = DevicePathBuilder()
                          .PciRoot(0)
                          .Pci(0x17, 0)
                          .Sata(0, 0xFFFF, 0)
                          .HardDrive(1, 0x800, 0x3FF800, kPartition)
                          .Bytes();
    disk.partition = true;
    emu::InstallBlockDevice(core_, disk);
    admission_.Install(core_);
    if (endOfDxe) core_.SignalEventGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  }
  ~StartedSecurityDriver() { sectest::ResetDriverState(); }
  emu::Core& Core() { return core_; }
  emu::DeviceAdmissionService& Admission() { return admission_; }

 private:
  emu::Machine machine_;
  emu::Core core_;
  emu::HobListBuilder hobs_;
  emu::DeviceAdmissionService admission_;
};

void RunFileAuthentication(benchmark::State& state, const std::vector<uint8_t>& path, bool endOfDxe, bool withFile,
                           EFI_STATUS expected) {
  StartedSecurityDriver driver(endOfDxe);
  std::vector<uint8_t> image(0x4000, 0x5A);
  const auto* dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  for (auto _ : state) {
    const EFI_STATUS status =
        FileAuthentication(&gSecurity2Arch, dp, withFile ? image.data() : nullptr, image.size(), kFalse);
    if (status != expected) {
      state.SkipWithError("unexpected status");
      break;
    }
    driver.Admission().ClearChecks();  // the service's record would grow without end
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FileAuthentication_PlatformImage(benchmark::State& state) {
  RunFileAuthentication(state, DevicePathBuilder().Fv(kVolume).FvFile(kFile).Bytes(), false, true, EFI_SUCCESS);
}
void BM_FileAuthentication_ExternalImage_Deferred(benchmark::State& state) {
  RunFileAuthentication(state, DiskFilePath(), false, true, EFI_ACCESS_DENIED);
}
void BM_FileAuthentication_ExternalImage_AfterEndOfDxe(benchmark::State& state) {
  RunFileAuthentication(state, DiskFilePath(), true, true, EFI_SUCCESS);
}
void BM_FileAuthentication_ConnectCheck(benchmark::State& state) {
  RunFileAuthentication(state, DiskFilePath(), true, false, EFI_SUCCESS);
}
BENCHMARK(BM_FileAuthentication_PlatformImage);
BENCHMARK(BM_FileAuthentication_ExternalImage_Deferred);
BENCHMARK(BM_FileAuthentication_ExternalImage_AfterEndOfDxe);
BENCHMARK(BM_FileAuthentication_ConnectCheck);

}  // namespace
