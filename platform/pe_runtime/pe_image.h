// A PE32+ image file read and laid out the way a firmware core loads a boot-service driver:
// headers and sections copied to their relative addresses, the rest zero, and the base
// relocations applied for the address the image was placed at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct PeSection {
  std::string name;
  uint32_t rva = 0, virtualSize = 0, characteristics = 0;
  bool code() const { return (characteristics & 0x20000020u) != 0; }      // CNT_CODE or MEM_EXECUTE
  bool writable() const { return (characteristics & 0x80000000u) != 0; }  // MEM_WRITE
};

class PeImageFile {
 public:
  // Checks the headers of a PE32+ x64 image without imports whose sections and relocations lie
  // inside the file and the image; false with the reason in *error otherwise.
  bool Parse(std::vector<uint8_t> bytes, std::string* error);

  uint32_t SizeOfImage() const { return sizeOfImage_; }
  uint32_t EntryRva() const { return entryRva_; }
  uint64_t PreferredBase() const { return preferredBase_; }
  uint16_t Subsystem() const { return subsystem_; }
  const std::vector<PeSection>& Sections() const { return sections_; }

  // Lays the image out at `destination` (SizeOfImage bytes) and applies the base relocations
  // for running it at `address` (by default where it is laid out).
  void LoadAt(uint8_t* destination, uint64_t address) const;
  void LoadAt(uint8_t* destination) const { LoadAt(destination, reinterpret_cast<uint64_t>(destination)); }

 private:
  struct RawSection {
    uint32_t rva, virtualSize, fileOffset, fileSize;
  };
  const uint8_t* RelocBytes(uint32_t offset) const;

  std::vector<uint8_t> bytes_;
  uint32_t sizeOfImage_ = 0, sizeOfHeaders_ = 0, entryRva_ = 0, relocRva_ = 0, relocSize_ = 0;
  uint64_t preferredBase_ = 0;
  uint16_t subsystem_ = 0;
  std::vector<PeSection> sections_;
  std::vector<RawSection> raw_;
};

}  // namespace emu
