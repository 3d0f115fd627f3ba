// Lines on the firmware's console (the serial port under QEMU), formatted by the print engine.
#pragma once

#include "support/uefi/system_table.h"

// Formats with the print engine's conversions (%a 8-bit text, %s UTF-16 text, %lx, %r ...) and
// writes the text to the system table's console output. Text longer than a line buffer is cut.
void Print(const char* format, ...);
