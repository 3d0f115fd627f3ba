#include "platform/core/call_stack.h"

#include <execinfo.h>

namespace emu {

std::vector<void*> CallStack() {
  void* frames[32];
  const int n = backtrace(frames, 32);
  return std::vector<void*>(frames, frames + (n > 0 ? n : 0));
}

}  // namespace emu
