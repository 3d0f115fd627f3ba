// A TE image made from a PE32+ whose sections are aligned in memory as in the file: the headers up
// to the section table are replaced by the 40-byte TE header. No tool of the field makes TE
// images, so this conversion is the tests' own.
#pragma once

#include <cstring>
#include <vector>

#include "support/uefi/pe_coff.h"

namespace sectest {

inline std::vector<uint8_t> ToTe(const std::vector<uint8_t>& pe) {
  auto get32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, pe.data() + at, 4);
    return v;
  };
  auto get16 = [&](size_t at) {
    uint16_t v;
    std::memcpy(&v, pe.data() + at, 2);
    return v;
  };
  const uint32_t peOffset = get32(0x3C);
  const uint32_t opt = peOffset + 24;
  const uint32_t stripped = opt + get16(peOffset + 20);
  EFI_TE_IMAGE_HEADER te{};
  te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  te.Machine = get16(peOffset + 4);
  te.NumberOfSections = static_cast<uint8_t>(get16(peOffset + 6));
  te.Subsystem = static_cast<uint8_t>(get16(opt + 68));
  te.StrippedSize = static_cast<uint16_t>(stripped);
  te.AddressOfEntryPoint = get32(opt + 16);
  te.BaseOfCode = get32(opt + 20);
  std::memcpy(&te.ImageBase, pe.data() + opt + 24, 8);
  std::memcpy(&te.DataDirectory[0], pe.data() + opt + 112 + 5 * 8, 8);
  std::memcpy(&te.DataDirectory[1], pe.data() + opt + 112 + 6 * 8, 8);
  std::vector<uint8_t> image(sizeof te);
  std::memcpy(image.data(), &te, sizeof te);
  image.insert(image.end(), pe.begin() + stripped, pe.end());
  return image;
}

}  // namespace sectest
