#include "platform/pe_runtime/driver_image.h"

#include "platform/boot/runtime_handle.h"
#include "platform/core/core.h"
#include "platform/pe_runtime/image_runtime.h"

namespace emu {

namespace {
// Must equal kPadSize in image_runtime.cpp, the spacing of the pads; a larger value would claim
// the next image's pad.
constexpr size_t kPadBytes = 16;
}

DriverImage::DriverImage(ImageRuntime& runtime, const std::string& directory, const std::string& name)
    : DriverModule(name), runtime_(runtime) {
  image_ = runtime.Load(directory + "/" + name + ".efi", name, &error_);
}

DriverImage::~DriverImage() {
  // CodeRanges still reads image_ here: the runtime keeps an unloaded image's record, so it must
  // outlive this object.
  if (unloaded_) ForgetUnloadedCode(CodeRanges());
}

void DriverImage::Unload() {
  if (unloaded_ || image_ == nullptr) return;
  unloaded_ = true;
  RememberUnloadedCode(CodeRanges());
  runtime_.Unload(image_);
}

EFI_IMAGE_ENTRY_POINT DriverImage::Entry() const {
  // Image code is not executable on the host: the native call faults into the runtime.
  return image_ ? reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(image_->base + image_->entryRva) : nullptr;
}

void DriverImage::Attach(Core& core, EFI_HANDLE image) {
  EFI_LOADED_IMAGE_PROTOCOL* loaded = core.LoadedImage(image);
  if (loaded == nullptr || image_ == nullptr) return;
  loaded->ImageBase = reinterpret_cast<VOID*>(image_->base);
  loaded->ImageSize = image_->size;
  loaded->ImageCodeType = EfiBootServicesCode;
  loaded->ImageDataType = EfiBootServicesData;
}

std::vector<DriverModule::Range> DriverImage::WritableRanges() const {
  std::vector<Range> ranges;
  if (image_ == nullptr) return ranges;
  for (const PeSection& s : image_->sections)
    if (s.writable()) {
      // Half-open: base 0x20400000, rva 0x3000 and virtualSize 0x200 give 0x20403000 up to
      // 0x20403200.
      const auto* begin = reinterpret_cast<const uint8_t*>(image_->base + s.rva);
      ranges.push_back({begin, begin + s.virtualSize});
    }
  return ranges;
}

const uint8_t* DriverImage::LoadBase() const {
  return image_ == nullptr ? nullptr : reinterpret_cast<const uint8_t*>(image_->base);
}

std::vector<DriverModule::Range> DriverImage::CodeRanges() const {
  if (image_ == nullptr) return {};
  const auto* base = reinterpret_cast<const uint8_t*>(image_->base);
  // The return pad stands for the image in the return address of every service it calls.
  return {{base, base + image_->size}, {image_->pad, image_->pad + kPadBytes}};
}

std::unique_ptr<DriverModule> LoadDriverImage(ImageRuntime& runtime, const std::string& directory,
                                              const std::string& name) {
  return std::make_unique<DriverImage>(runtime, directory, name);
}

}  // namespace emu
