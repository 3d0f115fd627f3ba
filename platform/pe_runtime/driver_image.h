// A driver as its shipped PE32+ image, run by the image runtime.
#pragma once

#include <string>

#include "platform/boot/driver_module.h"

namespace emu {

class ImageRuntime;
struct GuestImage;

class DriverImage final : public DriverModule {
 public:
  // Loads `<directory>/<name>.efi` into `runtime`; Loaded() tells whether that worked.
  DriverImage(ImageRuntime& runtime, const std::string& directory, const std::string& name);
  ~DriverImage() override;

  EFI_IMAGE_ENTRY_POINT Entry() const override;
  void Attach(Core& core, EFI_HANDLE image) override;
  std::vector<Range> WritableRanges() const override;
  std::vector<Range> CodeRanges() const override;
  const uint8_t* LoadBase() const override;
  void Unload() override;
  const GuestImage* Image() const { return image_; }

 private:
  ImageRuntime& runtime_;
  const GuestImage* image_ = nullptr;
};

}  // namespace emu
