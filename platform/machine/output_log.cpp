/*
 * Renders what the machine emitted as log lines and appends each output to one list, in the order
 * of the Add calls. POST codes and trace messages share a record whose kind selects the fields
 * that count.
 */
#include "platform/machine/output_log.h"

#include <cstdio>

namespace emu {

std::string EscapeTraceText(const std::string& text) {
  std::string out;
  // Iterating as unsigned char keeps bytes from 0x80 up positive, so they reach the hex branch as
  // two digits, such as \xE9.
  for (unsigned char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02X", c);
          out += b;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

std::string MachineOutput::Describe() const {
  char b[32];
  if (kind == OutputKind::kPostCode) {
    // Two hex digits per byte written: width 2 and value 0x7600 give "POST 0x7600". A width of 0
    // is printed as one byte.
    std::snprintf(b, sizeof b, "POST 0x%0*X", 2 * (postWidth ? postWidth : 1), postCode);
    return b;
  }
  if (message.malformed) return "TRACE malformed (" + message.problem + ")";
  return "TRACE \"" + EscapeTraceText(message.text) + "\"";
}

void OutputLog::AddPostCode(uint64_t timeNs, uint32_t value, uint8_t width) {
  MachineOutput o;
  o.kind = OutputKind::kPostCode;
  o.timeNs = timeNs;
  o.postCode = value;
  o.postWidth = width;
  entries_.push_back(std::move(o));
}

void OutputLog::AddTraceMessage(TraceMessage message) {
  MachineOutput o;
  o.kind = OutputKind::kTraceMessage;
  o.timeNs = message.timeNs;
  o.message = std::move(message);
  entries_.push_back(std::move(o));
}

}  // namespace emu
