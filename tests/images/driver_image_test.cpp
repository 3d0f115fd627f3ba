// Checks the headers of the three driver images the firmware build produced: PE32+ for x64,
// EFI boot-service driver subsystem, relocatable with well-formed base relocations, no imports.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/uefi/pe_coff.h"

#ifndef DXE_FIRMWARE_DIR
// Reads the built driver images from disk and checks their headers, section tables and base
// relocations without running them. Load reads the whole file and finds the NT headers and section
// table in it, leaving a pointer null when its target does not fit, so the tests assert on those
// pointers before using them. The relocation walk starts from an RVA, which Image turns into a
// file offset because the bytes are still in file layout. The build may define this directory
// itself; otherwise the default below the source tree is used.
#define DXE_FIRMWARE_DIR DXE_SOURCE_DIR "/build/firmware"
#endif

namespace {

// Both pointers point into the bytes vector. Moving an Image keeps them valid because the buffer
// moves along, but a copy would still point into the original's buffer.
struct Image {
  std::vector<uint8_t> bytes;
  const IMAGE_NT_HEADERS64* nt = nullptr;
  const IMAGE_SECTION_HEADER* sections = nullptr;

  // Gives null when the object would run past the end of the file, so callers test the pointer
  // instead of comparing sizes.
  template <class T>
  const T* At(size_t offset) const {
    return offset + sizeof(T) <= bytes.size() ? reinterpret_cast<const T*>(bytes.data() + offset) : nullptr;
  }
  // File offset of an RVA, or SIZE_MAX when no section holds it.
  size_t FileOffset(uint32_t rva) const {
    // Needs nt and sections to be set, which the tests assert first.
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const auto& s = sections[i];
      // The larger of the two sizes counts, so an RVA in the file padding behind a section's
      // virtual size is still found: with VirtualSize 0x95 and SizeOfRawData 0xA0, offset 0x98
      // belongs to the section.
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.VirtualSize, s.SizeOfRawData))
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    return SIZE_MAX;
  }
};

Image Load(const std::string& name) {
  Image image;
  std::ifstream in(std::string(DXE_FIRMWARE_DIR) + "/" + name, std::ios::binary);
  image.bytes.assign(std::istreambuf_iterator<char>(in), {});
  const auto* dos = image.At<IMAGE_DOS_HEADER>(0);
  if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return image;
  image.nt = image.At<IMAGE_NT_HEADERS64>(dos->e_lfanew);
  if (image.nt == nullptr) return image;
  const size_t sectionTable =
      dos->e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + image.nt->FileHeader.SizeOfOptionalHeader;
  if (sectionTable + image.nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER) <= image.bytes.size())
    image.sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(image.bytes.data() + sectionTable);
  return image;
}

class DriverImageTest : public testing::TestWithParam<const char*> {};

TEST_P(DriverImageTest, IsARelocatablePe32PlusBootServiceDriverWithoutImports) {
  const Image image = Load(GetParam());
  ASSERT_FALSE(image.bytes.empty()) << "build the firmware preset first: " << DXE_FIRMWARE_DIR;
  ASSERT_NE(image.nt, nullptr);
  ASSERT_NE(image.sections, nullptr);
  const auto& file = image.nt->FileHeader;
  const auto& opt = image.nt->OptionalHeader;
  EXPECT_EQ(image.nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(file.Machine, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(file.SizeOfOptionalHeader, sizeof(IMAGE_OPTIONAL_HEADER64));
  EXPECT_EQ(file.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, 0);
  EXPECT_NE(file.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE, 0);
  EXPECT_EQ(opt.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(opt.Subsystem, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_NE(opt.AddressOfEntryPoint, 0u);
  // The directory count must exceed the index before the entry is read. The import directory has a
  // lower index, so this covers it as well.
  ASSERT_GT(opt.NumberOfRvaAndSizes, IMAGE_DIRECTORY_ENTRY_BASERELOC);
  EXPECT_EQ(opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].Size, 0u) << "images import nothing";
  EXPECT_EQ(opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress, 0u);

  // Base relocations: present, every block inside the directory, every entry DIR64 or padding,
  // and every fixed-up slot inside the image.
  const auto& relocDir = opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  ASSERT_GT(relocDir.Size, 0u) << "base relocations present";
  const size_t start = image.FileOffset(relocDir.VirtualAddress);
  ASSERT_NE(start, SIZE_MAX);
  size_t fixups = 0;
  // Blocks follow one another directly, so the step is the block's own size. The minimum size
  // asserted below keeps the loop moving forward, and the upper limit keeps a block from reaching
  // past the directory.
  for (size_t off = start; off < start + relocDir.Size;) {
    const auto* block = image.At<IMAGE_BASE_RELOCATION>(off);
    ASSERT_NE(block, nullptr);
    ASSERT_GE(block->SizeOfBlock, sizeof(IMAGE_BASE_RELOCATION));
    ASSERT_LE(off + block->SizeOfBlock, start + relocDir.Size);
    // Two-byte entries fill the block after its 8-byte header: a SizeOfBlock of 12 holds two of
    // them.
    for (size_t e = sizeof(IMAGE_BASE_RELOCATION); e + 2 <= block->SizeOfBlock; e += 2) {
      uint16_t entry;
      std::memcpy(&entry, image.bytes.data() + off + e, 2);
      // The top 4 bits are the type and the low 12 the offset in the block's page: 0xA010 is type
      // 10 (DIR64) at offset 0x010.
      const uint16_t type = entry >> 12;
      EXPECT_TRUE(type == IMAGE_REL_BASED_DIR64 || type == IMAGE_REL_BASED_ABSOLUTE) << type;
      if (type == IMAGE_REL_BASED_DIR64) {
        // All 8 bytes of the slot must fit: page 0x3000 with offset 0x010 needs an image of at
        // least 0x3018 bytes.
        EXPECT_LE(block->VirtualAddress + (entry & 0xFFF) + 8u, opt.SizeOfImage);
        ++fixups;
      }
    }
    off += block->SizeOfBlock;
  }
  // A directory holding nothing but padding entries would pass the loop, so at least one real
  // fixup is required.
  EXPECT_GT(fixups, 0u);
}

TEST_P(DriverImageTest, SectionsLieInsideTheFileAndTheImage) {
  const Image image = Load(GetParam());
  ASSERT_NE(image.sections, nullptr);
  for (int i = 0; i < image.nt->FileHeader.NumberOfSections; ++i) {
    const auto& s = image.sections[i];
    // Widening to 64 bits keeps a huge offset plus size from wrapping round to a small sum that
    // would pass.
    EXPECT_LE(uint64_t(s.PointerToRawData) + s.SizeOfRawData, image.bytes.size());
    EXPECT_LE(uint64_t(s.VirtualAddress) + s.VirtualSize, image.nt->OptionalHeader.SizeOfImage);
    EXPECT_EQ(s.VirtualAddress % image.nt->OptionalHeader.SectionAlignment, 0u);
  }
}

// Each section starts on its own page, so that a core applying memory protection can map code
// read-only and executable and data non-executable; in the file each is 32-byte aligned.
TEST_P(DriverImageTest, SectionsArePagesApartInMemoryAnd32BytesApartInTheFile) {
  constexpr uint32_t kExecute = 0x20000000, kWrite = 0x80000000;  // IMAGE_SCN_MEM_EXECUTE, _WRITE
  const Image image = Load(GetParam());
  ASSERT_NE(image.sections, nullptr);
  EXPECT_EQ(image.nt->OptionalHeader.SectionAlignment, 4096u);
  EXPECT_EQ(image.nt->OptionalHeader.FileAlignment, 32u);
  EXPECT_EQ(image.nt->OptionalHeader.SizeOfHeaders % 32, 0u);
  for (int i = 0; i < image.nt->FileHeader.NumberOfSections; ++i) {
    const auto& s = image.sections[i];
    // A name of eight characters has no terminating NUL, hence the limit.
    const std::string name(reinterpret_cast<const char*>(s.Name), strnlen(reinterpret_cast<const char*>(s.Name), 8));
    EXPECT_EQ(s.PointerToRawData % 32, 0u) << name;
    EXPECT_EQ(s.SizeOfRawData % 32, 0u) << name;
    // Never both writable and executable.
    EXPECT_NE(s.Characteristics & (kExecute | kWrite), kExecute | kWrite) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, DriverImageTest,
                         testing::Values("BoardPlatformDxe.efi", "ImageSecurityDxe.efi", "KavrelBootDxe.efi"),
                         [](const auto& info) {
                           // Test names may not contain a dot, so "BoardPlatformDxe.efi" becomes
                           // "BoardPlatformDxe".
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
