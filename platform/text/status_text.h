// Status names for reports and fault details, as the drivers' own print engine names them.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

// "Success", "Not Found", "Reserved (29)", or eight hexadecimal digits for other values.
std::string StatusText(uint64_t status);

}  // namespace emu
