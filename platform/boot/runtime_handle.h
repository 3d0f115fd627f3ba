// The image runtime a platform boots its images in. Runtimes outlive their platform: released,
// one waits for the next boot, which finds the translations of the images it loads again
// unchanged at the same place, and the host memory mapped into the guest already.
// The boot owns this interface; the image runtime (platform/pe_runtime/) implements it, so the
// timeline never sees the CPU emulator behind it.
#pragma once

#include <memory>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/boot/driver_module.h"

namespace emu {

class Core;
class ImageLoader;
class ImageRuntime;
class ImageServices;
class Machine;

struct ImageRuntimeRelease {
  void operator()(ImageRuntime* runtime) const;
};
using ImageRuntimeHandle = std::unique_ptr<ImageRuntime, ImageRuntimeRelease>;

// The waiting runtime bound to `machine`, or a new one.
ImageRuntimeHandle AcquireImageRuntime(Machine& machine);

// Loads `<directory>/<name>.efi` into `runtime`, as a driver the boot enters; Loaded() tells
// whether that worked.
std::unique_ptr<DriverModule> LoadDriverImage(ImageRuntime& runtime, const std::string& directory,
                                              const std::string& name);

// Whether `runtime` has its CPU emulator (the emulator's libraries opened and the machine mapped).
bool ImageRuntimeReady(const ImageRuntime& runtime);

// The loader of any image (the boot option, and what the images load) into `runtime`, for the
// image services of `core`.
struct ImageLoaderRelease {
  void operator()(ImageLoader* loader) const;
};
using ImageLoaderHandle = std::unique_ptr<ImageLoader, ImageLoaderRelease>;
ImageLoaderHandle MakeImageLoader(ImageRuntime& runtime, Core& core);
// The loader as the core's image services.
ImageServices* ImageLoaderServices(ImageLoader& loader);

// The loaded image whose memory holds `address` ("" for none).
std::string ImageLoaderOwnerOf(const ImageLoader& loader, const void* address);

// Whether the CPU emulator of `runtime` counts the instructions it executes
// (ImageRuntime::CountInstructions before the runtime starts), and how many it executed in the code
// of each image of this boot, by image name in load order.
bool ImageRuntimeCountsInstructions(const ImageRuntime& runtime);
std::vector<std::pair<std::string, uint64_t>> ImageRuntimeInstructionsByImage(const ImageRuntime& runtime);

// Forgets the guest calls in progress on `runtime`: the host frames between them were abandoned
// (a driver halted the boot on purpose and the platform jumped back to the timeline).
void AbandonImageCalls(ImageRuntime& runtime);
// Host memory in [begin, end) moved or changed protection (the core's virtual address change).
void DropImageHostWindows(ImageRuntime& runtime, uint64_t begin, uint64_t end);

}  // namespace emu
