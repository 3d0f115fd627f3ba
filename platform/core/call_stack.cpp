/*
 * Joins at most 32 host return addresses from backtrace with the frames of the registered
 * guest-code source, a pointer that is not owned and must stay valid while set.
 */
#include "platform/core/call_stack.h"

#include <execinfo.h>

namespace emu {
namespace {
const GuestCode* gGuestCode = nullptr;
}  // namespace

void SetGuestCode(const GuestCode* code) { gGuestCode = code; }
const GuestCode* CurrentGuestCode() { return gGuestCode; }

std::vector<void*> CallStack() {
  void* frames[32];
  const int n = backtrace(frames, 32);
  std::vector<void*> stack(frames, frames + (n > 0 ? n : 0));
  if (gGuestCode != nullptr) {
    const std::vector<void*> guest = gGuestCode->Frames();
    stack.insert(stack.end(), guest.begin(), guest.end());
  }
  return stack;
}

}  // namespace emu
