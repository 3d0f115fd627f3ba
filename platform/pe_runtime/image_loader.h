// LoadImage, StartImage, Exit and UnloadImage for any PE32+ x64 image, run in the image runtime:
// EFI applications (subsystem 10), boot-service and runtime drivers (11, 12) of anyone.
//
// A load takes the file from the caller's buffer, or else from the device the path names (its
// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, the rest of the path naming the file, else its
// EFI_LOAD_FILE_PROTOCOL), asks the installed security protocols
// about it exactly as the core's other loads do (CoreLoadImageCheck), then lays the image out in
// the runtime and gives it an image handle with EFI_LOADED_IMAGE_PROTOCOL and
// EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL. A refusal with EFI_SECURITY_VIOLATION still loads it (the
// handle is returned; StartImage refuses it), EFI_ACCESS_DENIED loads nothing.
//
// StartImage runs the entry point in the runtime; Exit from the image (or from code it called)
// ends that run there and then, with the status and exit data it gave. An application is unloaded
// when its run ends, a driver when its entry point fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/image_services.h"

namespace emu {

class Core;
class ImageRuntime;
struct GuestImage;

// One LoadImage as the loader saw it, in call order.
struct ImageLoadRecord {
  std::string caller;         // agent that called LoadImage
  std::string name;           // the image's name in the runtime and the core
  std::vector<uint8_t> path;  // the device path as passed (empty: none)
  bool fromBuffer = false;
  size_t fileSize = 0;
  uint16_t subsystem = 0;
  EFI_STATUS securityStatus = EFI_SUCCESS;  // what the security protocols answered
  EFI_STATUS status = EFI_SUCCESS;          // what LoadImage returned
  std::string refusal;                      // why the file was not loaded, when it was not
  EFI_HANDLE handle = nullptr;
  uint64_t base = 0, size = 0;
};

// One StartImage of a loaded image.
struct ImageStartRecord {
  std::string caller;
  std::string name;
  EFI_STATUS status = EFI_SUCCESS;
  bool exited = false;  // ended by Exit (else its entry point returned, or it never ran)
  std::u16string exitData;
  bool unloaded = false;  // the image was unloaded when the run ended
};

class ImageLoader final : public ImageServices {
 public:
  ImageLoader(ImageRuntime& runtime, Core& core);
  ~ImageLoader() override;
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  EFI_STATUS LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path, VOID* buffer, UINTN size,
                       EFI_HANDLE* image) override;
  EFI_STATUS StartImage(EFI_HANDLE image, UINTN* exitDataSize, CHAR16** exitData) override;
  EFI_STATUS Exit(EFI_HANDLE image, EFI_STATUS status, UINTN exitDataSize, CHAR16* exitData) override;
  EFI_STATUS UnloadImage(EFI_HANDLE image) override;

  const std::vector<ImageLoadRecord>& Loads() const { return loads_; }
  const std::vector<ImageStartRecord>& Starts() const { return starts_; }
  // The name of the loaded image whose code (or return pad) holds `address`, "" for none.
  std::string OwnerOf(const void* address) const;

 private:
  struct Loaded;
  Loaded* Find(EFI_HANDLE handle);
  void Unload(Loaded& image);
  EFI_STATUS ReadFromDevice(EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN bootPolicy, std::vector<uint8_t>* file,
                            EFI_HANDLE* device, EFI_DEVICE_PATH_PROTOCOL** remaining, std::string* why);
  EFI_STATUS ReadFromFileSystem(EFI_HANDLE device, EFI_DEVICE_PATH_PROTOCOL* filePath, std::vector<uint8_t>* file,
                                std::string* why);

  ImageRuntime& runtime_;
  Core& core_;
  std::vector<std::unique_ptr<Loaded>> images_;
  std::vector<ImageLoadRecord> loads_;
  std::vector<ImageStartRecord> starts_;
};

}  // namespace emu
