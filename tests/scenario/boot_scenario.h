// Boots a board with the driver modules, as the simulator does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/machine/machine.h"
#include "platform/text/status_text.h"

namespace scenario {

inline const emu::DriverRun* FindDriver(const emu::Platform& platform, const std::string& name) {
  for (const auto& d : platform.Drivers())
    if (d.name == name) return &d;
  return nullptr;
}

inline size_t CountByAgent(const std::vector<emu::ProtocolEvent>& events, const std::string& agent) {
  return std::count_if(events.begin(), events.end(), [&](const emu::ProtocolEvent& e) { return e.agent == agent; });
}

// The board driver's entry always succeeds once it has registered its notifications; a "Setup"
// it could not read is told on the trace channel. The status text it gave, or "" when none.
inline std::string TracedSetupReadStatus(emu::Platform& platform) {
  const std::string prefix = "BoardPlatformDxe: \"Setup\" read: ";
  for (const auto& m : platform.GetMachine().Trace().Messages())
    if (m.text.rfind(prefix, 0) == 0) {
      std::string text = m.text.substr(prefix.size());
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
      return text;
    }
  return "";
}

}  // namespace scenario
