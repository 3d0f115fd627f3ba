// The image runtime a platform boots its images in. Runtimes outlive their platform: released,
// one waits for the next boot, which finds the translations of the images it loads again
// unchanged at the same place, and the host memory mapped into the guest already.
#pragma once

#include <memory>

namespace emu {

class ImageRuntime;
class Machine;

struct ImageRuntimeRelease {
  void operator()(ImageRuntime* runtime) const;
};
using ImageRuntimeHandle = std::unique_ptr<ImageRuntime, ImageRuntimeRelease>;

// The waiting runtime bound to `machine`, or a new one.
ImageRuntimeHandle AcquireImageRuntime(Machine& machine);

}  // namespace emu
