// An ELF symbol file for a loaded PE32+ image, made from its linker map, so that gdb names the
// image's functions and takes breakpoints at them (`add-symbol-file FILE`). It holds no code and
// no debug information: one section without contents for each code section of the image, at the
// address where the image was loaded, and a function symbol for each symbol of the map.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emu {

struct ElfCodeSection {
  std::string name;  // ".text"
  uint64_t address = 0, size = 0;
};

// Writes the file; false with the reason in *error. `functions` are absolute addresses and names,
// ascending; each function's size runs to the next one or to the end of its section.
bool WriteElfSymbolFile(const std::string& path, const std::vector<ElfCodeSection>& sections,
                        const std::vector<std::pair<uint64_t, std::string>>& functions, std::string* error);

}  // namespace emu
