// The cost of each driver and emulated component in one boot ("blame"): runs of its code, the
// virtual time they took, allocations and what is still live of them, variables written, protocols
// installed, faults; with host time and guest instructions where the boot measured them. Time and
// allocations are charged to the run of code they happened in: a run nested in another (a
// notification dispatched from a driver's service call) is charged to its own agent. Guest
// instructions are those the CPU emulator executed in each image's own code.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace emu {

class Platform;

// The report's "blame": {"host_time": bool, "guest_instructions": bool, "rows": [row ...]}, a row
// per agent (the board's drivers first, in their order, then the components in the order they
// first ran): {"agent", "driver": bool, "runs", "virtual_ns", "host_ns" (only with host_time),
// "guest_instructions" (only with guest_instructions), "allocations", "live_allocations",
// "live_bytes", "variables_written", "protocols_installed", "faults"}.
nlohmann::json BuildBlame(Platform& platform);
// The table as text, one line per row, with a line of totals.
std::string RenderBlameTable(const nlohmann::json& blame);
// The same as an HTML table (well-formed XML), for the report page.
std::string RenderBlameTableHtml(const nlohmann::json& blame);

}  // namespace emu
