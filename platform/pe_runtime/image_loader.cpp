#include "platform/pe_runtime/image_loader.h"

#include "platform/boot/runtime_handle.h"

#include <algorithm>
#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/core/published_values.h"
#include "platform/pe_runtime/image_runtime.h"
#include "platform/pe_runtime/pe_image.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/image_security_check.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/load_file.h"
#include "support/uefi/loaded_image.h"
#include "support/uefi/pe_coff.h"
#include "support/uefi/simple_file_system.h"

namespace emu {

namespace {

constexpr size_t kPadBytes = 16;              // the image's return pad (image_runtime.cpp)
constexpr size_t kMaxDevicePath = 64 * 1024;  // far beyond any real path; a path without its end node stops here
constexpr size_t kMaxExitData = 64 * 1024;    // characters of exit data kept for the report
constexpr uint8_t kEndType = 0x7F, kEndEntire = 0xFF;

// The bytes of a device path up to and including its end node; empty when it has no end within
// reach.
std::vector<uint8_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return {};
  const auto* at = reinterpret_cast<const uint8_t*>(path);
  size_t size = 0;
  while (size + 4 <= kMaxDevicePath) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(at + size);
    const uint16_t length = DevicePathNodeLength(node);
    if (length < 4) return {};
    size += length;
    if (node->Type == kEndType && node->SubType == kEndEntire) return {at, at + size};
  }
  return {};
}

// The name an image gets: the last file path node's file name without directories and
// extension ("BOOTX64"), else "image"; made unique with "#2", "#3" ...
std::string FileNameOf(const std::vector<uint8_t>& path) {
  constexpr uint8_t kMediaType = 4, kFilePathSubType = 4;
  std::u16string last;
  for (size_t at = 0; at + 4 <= path.size();) {
    const uint16_t length = static_cast<uint16_t>(path[at + 2] | (path[at + 3] << 8));
    if (length < 4 || at + length > path.size()) break;
    if (path[at] == kMediaType && path[at + 1] == kFilePathSubType) {
      last.clear();
      for (size_t i = at + 4; i + 1 < at + length; i += 2) {
        const char16_t c = static_cast<char16_t>(path[i] | (path[i + 1] << 8));
        if (c == 0) break;
        last.push_back(c);
      }
    }
    at += length;
  }
  if (const size_t slash = last.find_last_of(u"\\/"); slash != std::u16string::npos) last.erase(0, slash + 1);
  if (const size_t dot = last.find_last_of(u'.'); dot != std::u16string::npos && dot > 0) last.resize(dot);
  std::string name;
  for (char16_t c : last) name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '_');
  return name.empty() ? "image" : name;
}

}  // namespace

struct ImageLoader::Loaded {
  EFI_HANDLE handle = nullptr;
  std::string name;
  const GuestImage* image = nullptr;
  uint16_t subsystem = 0;
  bool startRefused = false;  // the security protocols answered EFI_SECURITY_VIOLATION
  bool started = false, running = false, gone = false;
  int level = -1;  // the runtime's nesting level its entry point runs at
  ImageStartRecord* start = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* filePath = nullptr;    // the loaded image's FilePath (core pool)
  EFI_DEVICE_PATH_PROTOCOL* loadedPath = nullptr;  // the loaded-image device path (core pool)
  bool exited = false;
  EFI_STATUS exitStatus = EFI_SUCCESS;
  UINTN exitDataSize = 0;
  CHAR16* exitData = nullptr;
};

ImageLoader::ImageLoader(ImageRuntime& runtime, Core& core) : runtime_(runtime), core_(core) {}
ImageLoader::~ImageLoader() = default;

void ImageLoaderRelease::operator()(ImageLoader* loader) const { delete loader; }

ImageLoaderHandle MakeImageLoader(ImageRuntime& runtime, Core& core) {
  return ImageLoaderHandle(new ImageLoader(runtime, core));
}

ImageServices* ImageLoaderServices(ImageLoader& loader) { return &loader; }

std::string ImageLoaderOwnerOf(const ImageLoader& loader, const void* address) { return loader.OwnerOf(address); }

bool ImageRuntimeReady(const ImageRuntime& runtime) { return runtime.Ready(); }

ImageLoader::Loaded* ImageLoader::Find(EFI_HANDLE handle) {
  if (handle == nullptr) return nullptr;
  for (auto& image : images_)
    if (image->handle == handle && !image->gone) return image.get();
  return nullptr;
}

std::string ImageLoader::OwnerOf(const void* address) const {
  const auto a = reinterpret_cast<uint64_t>(address);
  for (const auto& loaded : images_) {
    const GuestImage* image = loaded->image;
    if (image == nullptr) continue;
    const auto pad = reinterpret_cast<uint64_t>(image->pad);
    if ((a >= image->base && a < image->base + image->size) || (a >= pad && a < pad + kPadBytes)) return loaded->name;
  }
  return "";
}

EFI_STATUS ImageLoader::ReadFromDevice(EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN bootPolicy, std::vector<uint8_t>* file,
                                       EFI_HANDLE* device, EFI_DEVICE_PATH_PROTOCOL** remaining, std::string* why) {
  EFI_BOOT_SERVICES* bs = core_.BootServices();
  EFI_DEVICE_PATH_PROTOCOL* rest = path;
  EFI_HANDLE handle = nullptr;
  // A file system on the path first: the rest of the path names the file on it.
  if (!EFI_ERROR(bs->LocateDevicePath(&published::EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &handle))) {
    const EFI_STATUS status = ReadFromFileSystem(handle, rest, file, why);
    if (EFI_ERROR(status)) return status;
    *device = handle;
    *remaining = rest;
    return EFI_SUCCESS;
  }
  rest = path;
  if (EFI_ERROR(bs->LocateDevicePath(&published::EFI_LOAD_FILE_PROTOCOL_GUID, &rest, &handle))) {
    *why = "no device on the path provides the file";
    return EFI_NOT_FOUND;
  }
  void* interface = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(handle, &published::EFI_LOAD_FILE_PROTOCOL_GUID, &interface))) {
    *why = "the device's load-file protocol went away";
    return EFI_NOT_FOUND;
  }
  auto* loadFile = static_cast<EFI_LOAD_FILE_PROTOCOL*>(interface);
  UINTN size = 0;
  EFI_STATUS status = loadFile->LoadFile(loadFile, rest, bootPolicy, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL) {
    void* buffer = core_.AllocatePoolHost(published::EfiBootServicesData, size ? size : 1);
    if (buffer == nullptr) {
      *why = "no memory for the file";
      return EFI_OUT_OF_RESOURCES;
    }
    status = loadFile->LoadFile(loadFile, rest, bootPolicy, &size, buffer);
    if (!EFI_ERROR(status)) file->assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
    core_.FreePoolHost(buffer);
  }
  if (EFI_ERROR(status)) {
    *why = "the device's LoadFile failed";
    return status == EFI_BUFFER_TOO_SMALL ? EFI_LOAD_ERROR : status;
  }
  *device = handle;
  *remaining = rest;
  return EFI_SUCCESS;
}

EFI_STATUS ImageLoader::ReadFromFileSystem(EFI_HANDLE device, EFI_DEVICE_PATH_PROTOCOL* filePath,
                                           std::vector<uint8_t>* file, std::string* why) {
  // The file path nodes of the rest of the path, joined: "\EFI\BOOT" + "BOOTX64.EFI".
  constexpr uint8_t kMediaType = 4, kFilePathSubType = 4;
  std::u16string name;
  const std::vector<uint8_t> rest = PathBytes(filePath);
  for (size_t at = 0; at + 4 <= rest.size();) {
    const uint16_t length = static_cast<uint16_t>(rest[at + 2] | (rest[at + 3] << 8));
    if (rest[at] == kEndType) break;
    if (rest[at] != kMediaType || rest[at + 1] != kFilePathSubType) {
      *why = "the path goes on past the file system with something other than a file path";
      return EFI_NOT_FOUND;
    }
    std::u16string part;
    for (size_t i = at + 4; i + 1 < at + length; i += 2) {
      const char16_t c = static_cast<char16_t>(rest[i] | (rest[i + 1] << 8));
      if (c == 0) break;
      part.push_back(c);
    }
    if (!name.empty() && name.back() != u'\\' && !part.empty() && part.front() != u'\\') name.push_back(u'\\');
    name += part;
    at += length;
  }
  if (name.empty()) {
    *why = "the path names the file system, not a file on it";
    return EFI_NOT_FOUND;
  }
  void* interface = nullptr;
  EFI_BOOT_SERVICES* bs = core_.BootServices();
  if (EFI_ERROR(bs->HandleProtocol(device, &published::EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface))) {
    *why = "the file system went away";
    return EFI_NOT_FOUND;
  }
  auto* volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_STATUS status = volume->OpenVolume(volume, &root);
  if (EFI_ERROR(status)) {
    *why = "the volume did not open";
    return status;
  }
  EFI_FILE_PROTOCOL* opened = nullptr;
  status = root->Open(root, &opened, name.c_str(), EFI_FILE_MODE_READ, EFI_FILE_NO_ATTRIBUTES);
  root->Close(root);
  if (EFI_ERROR(status)) {
    *why = "no such file on the volume";
    return EFI_NOT_FOUND;
  }
  // Its size from the file information, then the whole file.
  UINTN infoSize = 0;
  status = opened->GetInfo(opened, &published::EFI_FILE_INFO_ID, &infoSize, nullptr);
  std::vector<uint8_t> info(status == EFI_BUFFER_TOO_SMALL ? infoSize : 0);
  if (status == EFI_BUFFER_TOO_SMALL)
    status = opened->GetInfo(opened, &published::EFI_FILE_INFO_ID, &infoSize, info.data());
  EFI_FILE_INFO fixed{};
  if (!EFI_ERROR(status) && info.size() >= sizeof fixed) std::memcpy(&fixed, info.data(), sizeof fixed);
  if (EFI_ERROR(status) || info.size() < sizeof fixed ||
      (fixed.Attribute & EFI_FILE_DIRECTORY) != EFI_FILE_NO_ATTRIBUTES) {
    opened->Close(opened);
    *why = EFI_ERROR(status) ? "the file's information could not be read" : "the path names a directory";
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  file->resize(fixed.FileSize);
  UINTN size = file->size();
  status = opened->Read(opened, &size, file->data());
  opened->Close(opened);
  if (EFI_ERROR(status) || size != file->size()) {
    *why = "the file could not be read whole";
    return EFI_ERROR(status) ? status : EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ImageLoader::LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path, VOID* buffer,
                                  UINTN size, EFI_HANDLE* imageHandle) {
  ImageLoadRecord record;
  record.caller = core_.CurrentAgent();
  record.path = PathBytes(path);
  record.fromBuffer = buffer != nullptr;
  auto done = [&](EFI_STATUS status, std::string why) {
    record.status = status;
    record.refusal = std::move(why);
    loads_.push_back(record);
    return status;
  };
  if (imageHandle == nullptr) return done(EFI_INVALID_PARAMETER, "no place for the image handle");
  if (core_.LoadedImage(parent) == nullptr) return done(EFI_INVALID_PARAMETER, "the parent is no image handle");
  if (path != nullptr && record.path.empty()) return done(EFI_INVALID_PARAMETER, "the device path has no end");
  if (buffer == nullptr && path == nullptr) return done(EFI_NOT_FOUND, "neither a buffer nor a device path");

  std::vector<uint8_t> file;
  EFI_HANDLE device = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* remaining = nullptr;
  if (buffer != nullptr) {
    file.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    // The device the path names, when there is one; the rest of the path is the file's.
    if (path != nullptr) {
      EFI_DEVICE_PATH_PROTOCOL* rest = path;
      EFI_HANDLE handle = nullptr;
      if (!EFI_ERROR(
              core_.BootServices()->LocateDevicePath(&published::EFI_DEVICE_PATH_PROTOCOL_GUID, &rest, &handle))) {
        device = handle;
        remaining = rest;
      }
    }
  } else {
    std::string why;
    const EFI_STATUS status = ReadFromDevice(path, bootPolicy, &file, &device, &remaining, &why);
    if (EFI_ERROR(status)) return done(status, why);
  }
  record.fileSize = file.size();

  // The security protocols see every file before anything of it is laid out.
  const EFI_STATUS security = CoreLoadImageCheck(core_, record.path, file, bootPolicy != kFalse);
  record.securityStatus = security;
  if (EFI_ERROR(security) && security != EFI_SECURITY_VIOLATION)
    return done(security, "refused by the security protocols");

  PeImageFile pe;
  std::string why;
  if (!pe.Parse(file, &why)) return done(EFI_LOAD_ERROR, why);
  record.subsystem = pe.Subsystem();
  EFI_MEMORY_TYPE code, data;
  switch (pe.Subsystem()) {
    case IMAGE_SUBSYSTEM_EFI_APPLICATION: code = published::EfiLoaderCode, data = published::EfiLoaderData; break;
    case IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
      code = published::EfiBootServicesCode, data = published::EfiBootServicesData;
      break;
    case IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER:
      code = published::EfiRuntimeServicesCode, data = published::EfiRuntimeServicesData;
      break;
    default: return done(EFI_UNSUPPORTED, "subsystem " + std::to_string(pe.Subsystem()) + " is no EFI image");
  }

  std::string name = FileNameOf(record.path);
  const std::string stem = name;
  auto taken = [&] {
    return std::any_of(images_.begin(), images_.end(), [&](const auto& i) { return i->name == name; });
  };
  for (int n = 2; taken(); ++n) name = stem + "#" + std::to_string(n);
  const GuestImage* image = runtime_.LoadBytes(std::move(file), name, "", &why);
  if (image == nullptr) return done(EFI_LOAD_ERROR, why);

  auto loaded = std::make_unique<Loaded>();
  loaded->name = name;
  loaded->image = image;
  loaded->subsystem = pe.Subsystem();
  loaded->startRefused = security == EFI_SECURITY_VIOLATION;
  loaded->handle = core_.CreateImageHandle(name, parent);
  EFI_LOADED_IMAGE_PROTOCOL* li = core_.LoadedImage(loaded->handle);
  li->ImageBase = reinterpret_cast<VOID*>(image->base);
  li->ImageSize = image->size;
  li->ImageCodeType = code;
  li->ImageDataType = data;
  li->DeviceHandle = device;
  if (remaining != nullptr) {
    loaded->filePath = PlaceDevicePath(core_, PathBytes(remaining));
    li->FilePath = loaded->filePath;
  }
  if (!record.path.empty()) {
    loaded->loadedPath = PlaceDevicePath(core_, record.path);
    EFI_HANDLE h = loaded->handle;
    core_.BootServices()->InstallProtocolInterface(&h, &published::EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
                                                   EFI_NATIVE_INTERFACE, loaded->loadedPath);
  }
  record.handle = loaded->handle;
  record.name = name;
  record.base = image->base;
  record.size = image->size;
  *imageHandle = loaded->handle;
  images_.push_back(std::move(loaded));
  // A load the policy does not let start still gives the caller its handle.
  return done(security == EFI_SECURITY_VIOLATION ? EFI_SECURITY_VIOLATION : EFI_SUCCESS,
              security == EFI_SECURITY_VIOLATION ? "loaded, but the security protocols forbid starting it" : "");
}

EFI_STATUS ImageLoader::StartImage(EFI_HANDLE handle, UINTN* exitDataSize, CHAR16** exitData) {
  Loaded* image = Find(handle);
  ImageStartRecord record;
  record.caller = core_.CurrentAgent();
  if (image == nullptr || image->started) {
    record.status = EFI_INVALID_PARAMETER;
    starts_.push_back(record);
    return EFI_INVALID_PARAMETER;
  }
  record.name = image->name;
  if (image->startRefused) {
    record.status = EFI_SECURITY_VIOLATION;
    starts_.push_back(record);
    return EFI_SECURITY_VIOLATION;
  }
  starts_.push_back(record);
  const size_t index = starts_.size() - 1;
  image->started = image->running = true;
  image->level = runtime_.Depth();
  const auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(image->image->base + image->image->entryRva);
  // Image code is not executable on the host: the native call of the entry faults into the runtime.
  EFI_STATUS status = core_.StartImage(handle, entry);
  image->running = false;
  if (image->exited) status = image->exitStatus;
  ImageStartRecord& done = starts_[index];
  done.status = status;
  done.exited = image->exited;
  if (image->exitData != nullptr)
    for (UINTN i = 0; i < image->exitDataSize / sizeof(CHAR16) && i < kMaxExitData && image->exitData[i] != 0; ++i)
      done.exitData.push_back(image->exitData[i]);
  if (exitDataSize != nullptr) *exitDataSize = image->exitData ? image->exitDataSize : 0;
  if (exitData != nullptr) *exitData = image->exitData;
  // An application goes when its run ends; a driver stays unless its entry point failed (the core
  // has taken its loaded-image protocol away then).
  if (image->subsystem == IMAGE_SUBSYSTEM_EFI_APPLICATION || EFI_ERROR(status)) {
    Unload(*image);
    done.unloaded = true;
  }
  return status;
}

EFI_STATUS ImageLoader::Exit(EFI_HANDLE handle, EFI_STATUS status, UINTN exitDataSize, CHAR16* exitData) {
  Loaded* image = Find(handle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  if (!image->started) {
    // Loaded and never started: Exit unloads it.
    Unload(*image);
    return EFI_SUCCESS;
  }
  // Only the image that is running may exit, and only from its own run.
  if (!image->running || core_.CurrentAgent() != image->name) return EFI_INVALID_PARAMETER;
  image->exited = true;
  image->exitStatus = status;
  image->exitDataSize = exitDataSize;
  image->exitData = exitDataSize != 0 ? exitData : nullptr;
  runtime_.ReturnFromLevel(image->level, status);
  return status;  // not seen by the image: its run ends when this returns
}

EFI_STATUS ImageLoader::UnloadImage(EFI_HANDLE handle) {
  Loaded* image = Find(handle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  if (image->running) return EFI_UNSUPPORTED;
  if (image->started) {
    EFI_LOADED_IMAGE_PROTOCOL* li = core_.LoadedImage(handle);
    if (li == nullptr || li->Unload == nullptr) return EFI_UNSUPPORTED;
    const EFI_STATUS status = li->Unload(handle);
    if (EFI_ERROR(status)) return status;
  }
  Unload(*image);
  return EFI_SUCCESS;
}

void ImageLoader::Unload(Loaded& image) {
  if (image.gone) return;
  image.gone = true;
  EFI_BOOT_SERVICES* bs = core_.BootServices();
  if (image.loadedPath != nullptr && bs != nullptr)
    bs->UninstallProtocolInterface(image.handle, &published::EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
                                   image.loadedPath);
  core_.ForgetImage(image.handle);
  if (image.loadedPath != nullptr) core_.FreePoolHost(image.loadedPath);
  if (image.filePath != nullptr) core_.FreePoolHost(image.filePath);
  image.loadedPath = image.filePath = nullptr;
  runtime_.Unload(image.image);
}

}  // namespace emu
