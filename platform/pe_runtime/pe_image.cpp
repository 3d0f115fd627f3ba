#include "platform/pe_runtime/pe_image.h"

#include <cstring>

#include "support/uefi/pe_coff.h"

namespace emu {
namespace {

constexpr uint32_t kMaxImageSize = 16u << 20;  // far above any driver; keeps a bad header harmless

template <class T>
bool ReadAt(const std::vector<uint8_t>& bytes, uint64_t offset, T* out) {
  // The size test subtracts, and only after the offset test has passed, so nothing wraps; offset +
  // sizeof(T) could overflow for a huge offset.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(out, bytes.data() + offset, sizeof(T));
  return true;
}

// True when the range ends at or below limit, written without the sum so that large values cannot
// wrap. An empty range at offset == limit passes.
bool Inside(uint64_t offset, uint64_t size, uint64_t limit) { return offset <= limit && size <= limit - offset; }

}  // namespace

bool PeImageFile::Parse(std::vector<uint8_t> bytes, std::string* error) {
  bytes_ = std::move(bytes);
  auto fail = [&](const char* why) {
    *error = why;
    return false;
  };
  IMAGE_DOS_HEADER dos;
  if (!ReadAt(bytes_, 0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return fail("no MZ header");
  IMAGE_NT_HEADERS64 nt;
  if (!ReadAt(bytes_, dos.e_lfanew, &nt) || nt.Signature != IMAGE_NT_SIGNATURE) return fail("no PE header");
  if (nt.FileHeader.Machine != IMAGE_FILE_MACHINE_X64) return fail("not an x64 image");
  if (nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return fail("not a PE32+ image");
  if (nt.FileHeader.SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory))
    return fail("optional header too small");
  const IMAGE_OPTIONAL_HEADER64& opt = nt.OptionalHeader;
  if (opt.SizeOfImage == 0 || opt.SizeOfImage > kMaxImageSize) return fail("image size out of range");
  if (opt.SizeOfHeaders > opt.SizeOfImage || opt.SizeOfHeaders > bytes_.size()) return fail("headers out of range");
  if (opt.AddressOfEntryPoint == 0 || opt.AddressOfEntryPoint >= opt.SizeOfImage)
    return fail("entry point outside the image");
  sizeOfImage_ = opt.SizeOfImage;
  sizeOfHeaders_ = opt.SizeOfHeaders;
  entryRva_ = opt.AddressOfEntryPoint;
  preferredBase_ = opt.ImageBase;
  subsystem_ = opt.Subsystem;
  const uint32_t directories = opt.NumberOfRvaAndSizes;
  auto directory = [&](uint32_t index) {
    return index < directories && index < IMAGE_NUMBEROF_DIRECTORY_ENTRIES ? opt.DataDirectory[index]
                                                                           : IMAGE_DATA_DIRECTORY{0, 0};
  };
  if (directory(IMAGE_DIRECTORY_ENTRY_IMPORT).Size != 0) return fail("the image imports from other images");
  const IMAGE_DATA_DIRECTORY reloc = directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  if (!Inside(reloc.VirtualAddress, reloc.Size, sizeOfImage_)) return fail("relocations outside the image");
  relocRva_ = reloc.VirtualAddress;
  relocSize_ = reloc.Size;
  if (relocSize_ == 0 && (nt.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED))
    return fail("relocations stripped");

  const uint64_t sectionTable =
      uint64_t{dos.e_lfanew} + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  sections_.clear();
  raw_.clear();
  for (uint32_t i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER sh;
    if (!ReadAt(bytes_, sectionTable + i * sizeof(IMAGE_SECTION_HEADER), &sh)) return fail("section table cut short");
    const uint32_t span = sh.VirtualSize ? sh.VirtualSize : sh.SizeOfRawData;
    if (!Inside(sh.VirtualAddress, span, sizeOfImage_) || sh.VirtualAddress < sizeOfHeaders_)
      return fail("section outside the image");
    const uint32_t fileSize = sh.SizeOfRawData < span ? sh.SizeOfRawData : span;
    if (fileSize != 0 && !Inside(sh.PointerToRawData, fileSize, bytes_.size())) return fail("section outside the file");
    PeSection s;
    s.name.assign(reinterpret_cast<const char*>(sh.Name), strnlen(reinterpret_cast<const char*>(sh.Name), 8));
    s.rva = sh.VirtualAddress;
    s.virtualSize = span;
    s.characteristics = sh.Characteristics;
    sections_.push_back(s);
    raw_.push_back({sh.VirtualAddress, span, sh.PointerToRawData, fileSize});
  }
  // Every relocation block must lie inside the directory and name pages inside the image; only
  // the two types a PE32+ x64 image uses are understood.
  for (uint32_t at = 0; at < relocSize_;) {
    IMAGE_BASE_RELOCATION block;
    if (relocSize_ - at < sizeof block) return fail("relocation block cut short");
    std::memcpy(&block, RelocBytes(at), sizeof block);
    if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > relocSize_ - at || (block.SizeOfBlock & 1))
      return fail("relocation block size out of range");
    for (uint32_t e = sizeof block; e + 2 <= block.SizeOfBlock; e += 2) {
      uint16_t entry;
      std::memcpy(&entry, RelocBytes(at + e), 2);
      const uint16_t type = entry >> 12;
      const uint64_t target = uint64_t{block.VirtualAddress} + (entry & 0xFFF);
      if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
      if (type != IMAGE_REL_BASED_DIR64) {
        *error = "unsupported relocation type " + std::to_string(type) + " (only DIR64 and ABSOLUTE)";
        return false;
      }
      if (!Inside(target, 8, sizeOfImage_)) return fail("relocation outside the image");
    }
    at += block.SizeOfBlock;
  }
  return true;
}

const uint8_t* PeImageFile::RelocBytes(uint32_t offset) const {
  // The relocation directory is addressed by RVA: find the section that holds it in the file.
  const uint64_t rva = uint64_t{relocRva_} + offset;
  for (const RawSection& s : raw_)
    if (rva >= s.rva && rva < uint64_t{s.rva} + s.fileSize) return bytes_.data() + s.fileOffset + (rva - s.rva);
  // Directory bytes that no section backs with file data read as zero, as they would in the laid
  // out image; a block header of zeros then fails the size test in Parse.
  static const uint8_t kZero[8] = {};
  return kZero;
}

void PeImageFile::LoadAt(uint8_t* destination, uint64_t address) const {
  // Clearing first gives gaps between sections, and section tails without file data, their zero
  // content.
  std::memset(destination, 0, sizeOfImage_);
  std::memcpy(destination, bytes_.data(), sizeOfHeaders_);
  for (const RawSection& s : raw_)
    if (s.fileSize) std::memcpy(destination + s.rva, bytes_.data() + s.fileOffset, s.fileSize);
  // The unsigned difference may wrap and still works: moving from 0x180000000 to 0x10000000 turns
  // the stored pointer 0x180001234 into 0x10001234.
  const uint64_t delta = address - preferredBase_;
  for (uint32_t at = 0; at < relocSize_;) {
    IMAGE_BASE_RELOCATION block;
    // Blocks are read from the copy just laid out, where the directory sits at its RVA, so no
    // section lookup is needed here.
    std::memcpy(&block, destination + relocRva_ + at, sizeof block);
    for (uint32_t e = sizeof block; e + 2 <= block.SizeOfBlock; e += 2) {
      uint16_t entry;
      std::memcpy(&entry, destination + relocRva_ + at + e, 2);
      if ((entry >> 12) != IMAGE_REL_BASED_DIR64) continue;
      uint8_t* slot = destination + block.VirtualAddress + (entry & 0xFFF);
      uint64_t value;
      std::memcpy(&value, slot, 8);
      value += delta;
      std::memcpy(slot, &value, 8);
    }
    at += block.SizeOfBlock;
  }
}

}  // namespace emu
