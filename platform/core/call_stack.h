// The return addresses of the calls that led here, innermost first, for naming the driver
// function that met a failure the core injected on purpose (see platform/report/call_site.h).
#pragma once

#include <vector>

namespace emu {

std::vector<void*> CallStack();

}  // namespace emu
