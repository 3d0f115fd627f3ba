// What an observer of the running machine sees, in the order it happened: POST codes written to
// port 0x80 and messages decoded from the trace channel, each with its virtual time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/trace_decoder.h"

namespace emu {

enum class OutputKind : uint8_t { kPostCode, kTraceMessage };

struct MachineOutput {
  OutputKind kind = OutputKind::kPostCode;
  uint64_t timeNs = 0;
  uint32_t postCode = 0;  // kPostCode: the value written
  uint8_t postWidth = 0;  // kPostCode: the write's width in bytes
  TraceMessage message;   // kTraceMessage
  // One line for a log: "POST 0x7600" or "TRACE \"POSTCODE = <00007600>\\r\\n\"" (control bytes
  // escaped), or "TRACE malformed (<reason>)".
  std::string Describe() const;
};

class OutputLog {
 public:
  void AddPostCode(uint64_t timeNs, uint32_t value, uint8_t width);
  void AddTraceMessage(TraceMessage message);
  const std::vector<MachineOutput>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

 private:
  std::vector<MachineOutput> entries_;
};

// Printable form of trace text: \r, \n, \t, \\, \" and other control bytes escaped.
std::string EscapeTraceText(const std::string& text);

}  // namespace emu
