// Names the driver code on a call stack (platform/core/call_stack.h): the frames that lie in a
// driver module, each named from the module's own symbol table (the modules export nothing but
// their entry point, so the dynamic symbols would name every function "EntryPoint").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct CallFrame {
  std::string module;    // "KavrelBootDxe"
  std::string function;  // "CreateOption", "" when the symbol table does not cover the address
  uint64_t offset = 0;   // of the return address in the module
};

// The frames of `stack` inside driver modules, innermost first.
std::vector<CallFrame> DriverFrames(const std::vector<void*>& stack);
// "KavrelBootDxe: PoolAllocZeroed < CreateOption" (at most `depth` functions, innermost first);
// "(not in a driver)" when no frame is.
std::string CallSiteText(const std::vector<void*>& stack, size_t depth = 2);

}  // namespace emu
