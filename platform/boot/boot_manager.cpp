#include "platform/boot/boot_manager.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/published_values.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/load_option_view.h"
#include "platform/services/text_output.h"
#include "platform/text/published_guids.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/loaded_image.h"
#include "support/uefi/runtime_services.h"

namespace emu {

namespace {

constexpr const char* kBootManagerAgent = "boot manager";
constexpr const char* kModulesOnly = "the drivers run as host modules: a boot option runs on the images only";
// "BootCurrent" is volatile: it names the option of this boot only.
constexpr EFI_VARIABLE_ATTRIBUTES kBootCurrentAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::u16string OptionName(uint16_t number) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::u16string name = u"Boot";
  for (int shift = 12; shift >= 0; shift -= 4) name.push_back(static_cast<char16_t>(kDigits[(number >> shift) & 0xF]));
  return name;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return out;
}

// A global variable's data through GetVariable; false when it cannot be read.
bool ReadGlobal(EFI_RUNTIME_SERVICES* rt, const std::u16string& name, std::vector<uint8_t>* data, EFI_STATUS* why) {
  UINTN size = 0;
  EFI_STATUS status = rt->GetVariable(name.c_str(), &published::EFI_GLOBAL_VARIABLE, nullptr, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL) {
    data->assign(size, 0);
    status = rt->GetVariable(name.c_str(), &published::EFI_GLOBAL_VARIABLE, nullptr, &size, data->data());
    data->resize(size);
  }
  if (why != nullptr) *why = status;
  return status == EFI_SUCCESS;
}

// The bytes of a device path, end node included, read no further than `limit` bytes; empty when
// the nodes do not end inside it.
std::vector<uint8_t> PathBytes(const void* path, size_t limit = SIZE_MAX) {
  const auto* at = static_cast<const uint8_t*>(path);
  size_t size = 0;
  while (size + 4 <= limit) {
    const size_t length = at[size + 2] | (at[size + 3] << 8);
    if (at[size] == END_DEVICE_PATH_TYPE && at[size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return {at, at + size + 4};
    if (length < 4) return {};
    size += length;
  }
  return {};
}

// Loads and starts the option of `run` (its device path and load options) as the boot manager,
// from `fileBytes` when given. `run` lies in the log: the start may never return.
void LoadAndStart(Core& core, const std::vector<uint8_t>& fileBytes, BootOptionRun& run) {
  EFI_BOOT_SERVICES* bs = core.BootServices();
  const std::vector<uint8_t>& options = run.loadOptions;
  EFI_DEVICE_PATH_PROTOCOL* path = run.devicePath.empty() ? nullptr : PlaceDevicePath(core, run.devicePath);
  // Without the file's bytes the core reads it from the device the path names.
  void* file = fileBytes.empty() ? nullptr : core.AllocatePoolHost(EfiBootServicesData, fileBytes.size());
  if (file != nullptr) std::copy(fileBytes.begin(), fileBytes.end(), static_cast<uint8_t*>(file));
  EFI_HANDLE image = nullptr;
  run.loadStatus = bs->LoadImage(kTrue, core.CoreImageHandle(), path, file, fileBytes.size(), &image);
  if (file != nullptr) core.FreePoolHost(file);
  void* loadOptions = nullptr;
  if (!EFI_ERROR(run.loadStatus)) {
    if (!options.empty()) {
      loadOptions = core.AllocatePoolHost(EfiLoaderData, options.size());
      std::copy(options.begin(), options.end(), static_cast<uint8_t*>(loadOptions));
      EFI_LOADED_IMAGE_PROTOCOL* loaded = core.LoadedImage(image);
      loaded->LoadOptions = loadOptions;
      loaded->LoadOptionsSize = static_cast<UINT32>(options.size());
    }
    if (run.number >= 0) {
      // The option about to run, for the image to read back; a failed write does not stop the
      // boot (the variable only informs), the log keeps its status.
      const UINT16 current = static_cast<UINT16>(run.number);
      run.bootCurrentStatus = core.RuntimeServices()->SetVariable(u"BootCurrent", &published::EFI_GLOBAL_VARIABLE,
                                                                  kBootCurrentAttributes, sizeof current, &current);
    }
    UINTN exitDataSize = 0;
    CHAR16* exitData = nullptr;
    run.console = ConsoleTextOutput(core);
    if (run.console != nullptr) run.consoleFrom = run.console->Written().size();
    run.started = true;
    run.startStatus = bs->StartImage(image, &exitDataSize, &exitData);
    run.returned = true;
    if (run.console != nullptr) run.consoleTo = run.console->Written().size();
    if (exitData != nullptr) {
      for (UINTN i = 0; i < exitDataSize / sizeof(CHAR16) && exitData[i] != 0; ++i) run.exitData.push_back(exitData[i]);
      // Exit data is pool of the image's: the one who started it frees it.
      if (!core.BootServicesExited()) bs->FreePool(exitData);
    }
  } else if (run.loadStatus == EFI_SECURITY_VIOLATION && image != nullptr) {
    // Loaded, not to be started: the boot manager unloads it and goes on.
    bs->UnloadImage(image);
  }
  if (loadOptions != nullptr) core.FreePoolHost(loadOptions);
  if (path != nullptr) core.FreePoolHost(path);
}

struct RunBootOption {
  std::shared_ptr<BootManagerLog> log;
  BootOption option;

  void operator()(Platform& platform) const {
    // Logged before it runs: an image that resets the board never returns here.
    BootOptionRun& run = log->runs.emplace_back();
    run.label = option.label;
    run.devicePath = option.devicePath;
    if (platform.Loader() == nullptr) {
      run.notRun = kModulesOnly;
      return;
    }
    if (!option.optionalData.empty()) {
      for (char16_t c : option.optionalData) {
        run.loadOptions.push_back(static_cast<uint8_t>(c));
        run.loadOptions.push_back(static_cast<uint8_t>(c >> 8));
      }
      run.loadOptions.insert(run.loadOptions.end(), {0, 0});
    }
    Core& core = platform.GetCore();
    core.RunAs(kBootManagerAgent, [&] { LoadAndStart(core, option.file, run); });
  }
};

// The board's boot: BootNext, BootOrder, then the removable-media path.
struct RunBootManager {
  std::shared_ptr<BootManagerLog> log;

  // Tries option `number`; true when it booted (or the OS has taken the machine).
  bool TryOption(Core& core, uint16_t number, BootOptionSource source) const {
    BootOptionRun& run = log->runs.emplace_back();
    run.source = source;
    run.number = number;
    run.label = Narrow(OptionName(number));
    if (!ReadOption(core, run)) return false;
    LoadAndStart(core, {}, run);
    return run.Booted() || core.BootServicesExited();
  }

  // Reads Boot#### into `run` (label, path, load options); false with the reason when the option
  // is not to be booted. Its own data is gone when it returns.
  static bool ReadOption(Core& core, BootOptionRun& run) {
    std::vector<uint8_t> data;
    EFI_STATUS status = EFI_SUCCESS;
    if (!ReadGlobal(core.RuntimeServices(), OptionName(static_cast<uint16_t>(run.number)), &data, &status)) {
      run.notRun = status == EFI_NOT_FOUND ? "no such variable" : "GetVariable failed";
      run.loadStatus = status == EFI_NOT_FOUND ? EFI_NOT_STARTED : status;
      return false;
    }
    std::optional<LoadOptionView> view = ParseLoadOption(data);
    if (!view || PathBytes(view->filePath.data(), view->filePath.size()).empty()) {
      run.notRun = "malformed load option";
      return false;
    }
    run.label = Narrow(view->description);
    run.devicePath = std::move(view->filePath);
    run.loadOptions = std::move(view->optionalData);
    if ((view->attributes & published::LOAD_OPTION_ACTIVE.Value) == 0) {
      run.notRun = "not active";
    } else if (run.source == BootOptionSource::kBootOrder &&
               (view->attributes & published::LOAD_OPTION_CATEGORY.Value) !=
                   published::LOAD_OPTION_CATEGORY_BOOT.Value) {
      // Applications run when chosen (BootNext or a menu), never on their own from BootOrder.
      run.notRun = "an application: not booted from BootOrder";
    }
    return run.notRun.empty();
  }

  // The removable-media path on each file system; true when one booted.
  bool TryRemovableMedia(Core& core) const {
    EFI_BOOT_SERVICES* bs = core.BootServices();
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    const EFI_STATUS status =
        bs->LocateHandleBuffer(ByProtocol, &published::EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &count, &handles);
    if (EFI_ERROR(status)) {
      BootOptionRun& run = log->runs.emplace_back();
      run.source = BootOptionSource::kRemovableMedia;
      run.label = "removable media";
      run.notRun = status == EFI_NOT_FOUND ? "no file system on the board" : "LocateHandleBuffer failed";
      run.loadStatus = status == EFI_NOT_FOUND ? EFI_NOT_STARTED : status;
      return false;
    }
    log->fileSystems.assign(handles, handles + count);
    bs->FreePool(handles);
    for (size_t i = 0; i < log->fileSystems.size(); ++i) {
      if (core.BootServicesExited()) return true;
      BootOptionRun& run = log->runs.emplace_back();
      run.source = BootOptionSource::kRemovableMedia;
      run.label = "removable media";
      void* dp = nullptr;
      if (!EFI_ERROR(bs->HandleProtocol(log->fileSystems[i], &published::EFI_DEVICE_PATH_PROTOCOL_GUID, &dp)) &&
          dp != nullptr)
        run.devicePath = DevicePathBuilder(PathBytes(dp)).File(kRemovableMediaBootFile).Bytes();
      if (dp == nullptr || PathBytes(dp).empty()) {
        run.devicePath.clear();
        run.notRun = "the file system's handle has no device path";
        continue;
      }
      LoadAndStart(core, {}, run);
      if (run.Booted() || core.BootServicesExited()) return true;
    }
    return false;
  }

  void operator()(Platform& platform) const {
    log->boardBoot = true;
    if (platform.Loader() == nullptr) {
      log->outcome = kModulesOnly;
      return;
    }
    Core& core = platform.GetCore();
    core.RunAs(kBootManagerAgent, [&] {
      EFI_RUNTIME_SERVICES* rt = core.RuntimeServices();
      // Nothing of the boot manager's own lives on this frame while an option runs.
      {
        std::vector<uint8_t> data;
        if (ReadGlobal(rt, u"BootNext", &data, nullptr) && data.size() == sizeof(UINT16))
          log->bootNext = data[0] | (data[1] << 8);
        if (ReadGlobal(rt, u"BootOrder", &data, nullptr)) log->order = OrderEntries(data);
      }
      bool booted = false;
      if (log->bootNext >= 0) {
        // Deleted before its option runs: an option that hangs or resets must not be tried again.
        log->bootNextDelete =
            rt->SetVariable(u"BootNext", &published::EFI_GLOBAL_VARIABLE, EFI_VARIABLE_ATTRIBUTES{0}, 0, nullptr);
        if (log->bootNextDelete == EFI_SUCCESS) {
          booted = TryOption(core, static_cast<uint16_t>(log->bootNext), BootOptionSource::kBootNext);
        } else {
          BootOptionRun& run = log->runs.emplace_back();
          run.source = BootOptionSource::kBootNext;
          run.number = log->bootNext;
          run.label = Narrow(OptionName(static_cast<uint16_t>(log->bootNext)));
          run.notRun = "BootNext could not be deleted: its option is not tried, so that it cannot loop";
        }
      }
      for (size_t i = 0; !booted && i < log->order.size(); ++i)
        booted = TryOption(core, log->order[i], BootOptionSource::kBootOrder);
      if (!booted) booted = TryRemovableMedia(core);
      const std::string last = log->runs.empty() ? "?" : log->runs.back().label;
      if (core.BootServicesExited())
        log->outcome = "the OS took the machine (ExitBootServices) from " + last;
      else if (booted)
        log->outcome = "booted " + last + "; its image returned EFI_SUCCESS";
      else
        log->outcome = "no boot option booted";
    });
  }
};

}  // namespace

const char* BootOptionSourceName(BootOptionSource source) {
  switch (source) {
    case BootOptionSource::kBoard: return "board";
    case BootOptionSource::kBootNext: return "BootNext";
    case BootOptionSource::kBootOrder: return "BootOrder";
    case BootOptionSource::kRemovableMedia: return "removable media";
  }
  return "?";
}

PlatformStep BootOptionStep(std::shared_ptr<BootManagerLog> log, BootOption option) {
  return RunBootOption{std::move(log), std::move(option)};
}

PlatformStep BootManagerStep(std::shared_ptr<BootManagerLog> log) { return RunBootManager{std::move(log)}; }

}  // namespace emu
