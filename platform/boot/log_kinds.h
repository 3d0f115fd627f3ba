// The logs a boot writes (outputs, variable writes, protocol and table events, memory attributes,
// PCD writes, status codes, faults, stray and unimplemented accesses), declared once: how many
// entries each holds so far (the phase marks), one entry as JSON (the JSON report) and one entry
// as a line of the text report. The table's order is the text report's.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/boot/platform.h"

namespace emu {

struct LogKindEntry {
  LogKind kind;
  const char* name;                                                // the phase's key in the JSON report
  size_t (*size)(Platform& platform);                              // entries logged so far
  nlohmann::json (*toJson)(Platform& platform, size_t index);      // one entry
  void (*toText)(std::ostream& out, const nlohmann::json& entry);  // its line of the text report (or none)
};

extern const LogKindEntry kLogKinds[kLogKindCount];

// "UC|RUNTIME": the EFI_MEMORY_* attribute bits by name.
std::string MemoryAttributeText(uint64_t attributes);

}  // namespace emu
