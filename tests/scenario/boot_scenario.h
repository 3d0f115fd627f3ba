// Boots a board with the driver modules, as the simulator does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/machine/machine.h"

namespace scenario {

inline const emu::DriverRun* FindDriver(const emu::Platform& platform, const std::string& name) {
  for (const auto& d : platform.Drivers())
    if (d.name == name) return &d;
  return nullptr;
}

inline size_t CountByAgent(const std::vector<emu::ProtocolEvent>& events, const std::string& agent) {
  return std::count_if(events.begin(), events.end(), [&](const emu::ProtocolEvent& e) { return e.agent == agent; });
}

}  // namespace scenario
