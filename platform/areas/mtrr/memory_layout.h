// The board's DRAM as a user thinks of it: how much there is, where the DRAM below 4 GiB ends
// (the rest of it is remapped above 4 GiB), the DIMMs it is on, the address ranges with no DRAM
// decoded (holes) and the DRAM the firmware keeps (reserved ranges). The host bridge's top of
// upper usable DRAM and the SMBIOS memory records follow from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

inline constexpr uint64_t kFourGiB = 1ull << 32;

struct MemoryRange {
  uint64_t base = 0, length = 0;
  uint64_t End() const { return base + length; }
};

struct MemoryLayout {
  uint64_t dram = 16ull << 30;        // installed, bytes
  uint64_t topOfLower = 2ull << 30;   // DRAM below 4 GiB ends here; the rest is above 4 GiB
  unsigned dimms = 2;                 // the DRAM split evenly over them
  std::vector<MemoryRange> holes;     // within the DRAM's addresses: nothing decoded there
  std::vector<MemoryRange> reserved;  // DRAM kept by the firmware
};

// The top of upper usable DRAM: 4 GiB and the DRAM above the top of lower memory.
uint64_t TopOfUpperOf(const MemoryLayout& layout);
// The addresses DRAM is decoded at: [0, top of lower) and [4 GiB, top of upper), less the holes.
std::vector<MemoryRange> MappedDram(const MemoryLayout& layout);
// A size as a user writes it ("32GiB", "512MiB", "4KiB", "1TiB", or bytes), or false.
bool ParseSize(const std::string& text, uint64_t* bytes);
// "32 GiB", "512 MiB", or bytes in hexadecimal when it is no whole number of KiB.
std::string SizeName(uint64_t bytes);

}  // namespace emu
