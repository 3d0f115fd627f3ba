// The names of the TCG event types a measurement log holds, as the PC client firmware profile
// spells them: one table for the report sections and the board-file reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

// "EV_EFI_ACTION", or the number in hexadecimal for a type without a name.
std::string TcgEventTypeName(uint32_t type);
// The event types a log names, with their names (EV_NO_ACTION included).
struct TcgEventTypeEntry {
  const char* name;
  uint32_t type;
};
extern const TcgEventTypeEntry kTcgEventTypes[];
extern const size_t kTcgEventTypeCount;

}  // namespace emu
