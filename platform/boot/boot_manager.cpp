#include "platform/boot/boot_manager.h"

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/services/device_path_builder.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/loaded_image.h"

namespace emu {

namespace {

constexpr const char* kBootManagerAgent = "boot manager";

struct RunBootOption {
  std::shared_ptr<BootManagerLog> log;
  BootOption option;

  void operator()(Platform& platform) const {
    BootOptionRun run;
    run.label = option.label;
    if (platform.Loader() == nullptr) {
      run.notRun = "the drivers run as host modules: a boot option runs on the images only";
      log->runs.push_back(run);
      return;
    }
    Core& core = platform.GetCore();
    core.RunAs(kBootManagerAgent, [&] {
      EFI_BOOT_SERVICES* bs = core.BootServices();
      EFI_DEVICE_PATH_PROTOCOL* path = option.devicePath.empty() ? nullptr : PlaceDevicePath(core, option.devicePath);
      // Without the file's bytes the core reads it from the device the path names.
      void* file = option.file.empty() ? nullptr : core.AllocatePoolHost(EfiBootServicesData, option.file.size());
      if (file != nullptr) std::copy(option.file.begin(), option.file.end(), static_cast<uint8_t*>(file));
      EFI_HANDLE image = nullptr;
      run.loadStatus = bs->LoadImage(kTrue, core.CoreImageHandle(), path, file, option.file.size(), &image);
      if (file != nullptr) core.FreePoolHost(file);
      void* options = nullptr;
      if (!EFI_ERROR(run.loadStatus)) {
        if (!option.optionalData.empty()) {
          const size_t bytes = (option.optionalData.size() + 1) * sizeof(char16_t);
          options = core.AllocatePoolHost(EfiLoaderData, bytes);
          std::copy(option.optionalData.begin(), option.optionalData.end(), static_cast<char16_t*>(options));
          EFI_LOADED_IMAGE_PROTOCOL* loaded = core.LoadedImage(image);
          loaded->LoadOptions = options;
          loaded->LoadOptionsSize = static_cast<UINT32>(bytes);
        }
        UINTN exitDataSize = 0;
        CHAR16* exitData = nullptr;
        run.startStatus = bs->StartImage(image, &exitDataSize, &exitData);
        if (exitData != nullptr) {
          for (UINTN i = 0; i < exitDataSize / sizeof(CHAR16) && exitData[i] != 0; ++i) run.exitData.push_back(exitData[i]);
          // Exit data is pool of the image's: the one who started it frees it.
          if (!core.BootServicesExited()) bs->FreePool(exitData);
        }
      } else if (run.loadStatus == EFI_SECURITY_VIOLATION && image != nullptr) {
        // Loaded, not to be started: the boot manager unloads it and goes on.
        bs->UnloadImage(image);
      }
      if (options != nullptr) core.FreePoolHost(options);
      if (path != nullptr) core.FreePoolHost(path);
    });
    log->runs.push_back(run);
  }
};

}  // namespace

PlatformStep BootOptionStep(std::shared_ptr<BootManagerLog> log, BootOption option) {
  return RunBootOption{std::move(log), std::move(option)};
}

}  // namespace emu
