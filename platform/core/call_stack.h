// The return addresses of the calls that led here, innermost first, for naming the driver
// function that met a failure the core injected on purpose (see platform/boot/call_site.h).
// Driver code that the host's backtrace cannot see (images running in the CPU emulator) adds its
// frames through a guest-code source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// Driver code the host does not run itself.
class GuestCode {
 public:
  virtual ~GuestCode() = default;
  // The guest's return addresses at its current call of the host, innermost first.
  virtual std::vector<void*> Frames() const = 0;
  // The image and function holding `address`; false when no image does.
  virtual bool Name(const void* address, std::string* module, std::string* function, uint64_t* offset) const = 0;
};

// The source of guest frames (null: none); the image runtime sets it while it runs images.
void SetGuestCode(const GuestCode* code);
const GuestCode* CurrentGuestCode();

// The host's frames, then the guest's.
std::vector<void*> CallStack();

}  // namespace emu
