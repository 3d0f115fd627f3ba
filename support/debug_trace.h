// Progress reporting: POST codes on port 0x80 and debug messages on the software trace channel.
#pragma once

#include "support/uefi/base.h"

inline constexpr UINT16 kPostCodePort = 0x80;

// Formats into 256 characters and sends the text when the platform has enabled debug output
// (CMOS byte 0x83 equal to 1 and the trace enable byte) and a trace channel exists.
void DebugMessage(const char* format, ...);

// A 16-bit write of the code to port 0x80, then the message "POSTCODE = <%08x>\n".
void ReportPostCode(UINT16 code);
