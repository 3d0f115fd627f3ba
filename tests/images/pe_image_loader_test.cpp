// The image runtime's PE32+ loader on the shipped images: sections laid out where the headers say,
// every absolute pointer moved to the address the image was placed at; and the damaged headers it
// refuses, each with its reason.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pe_runtime/link_map.h"
#include "platform/pe_runtime/pe_image.h"
#include "support/uefi/pe_coff.h"

namespace {

// Loads the built images with emu::PeImageFile and checks the result against the headers in the
// file, then damages copies of one image and checks the reason given for refusing each. The order
// is Parse, then a Placement of SizeOfImage bytes, then LoadAt; after that the test walks the
// relocations in the placed memory. The header helpers return pointers into the caller's vector,
// which serves both for reading expected values and for doing damage. Tests are skipped when the
// images have not been built.
const std::string kFirmware = std::string(DXE_SOURCE_DIR) + "/build/firmware/";

// The name comes without its extension. A missing file gives an empty vector, which callers take
// as a reason to skip.
std::vector<uint8_t> ReadImage(const std::string& name) {
  std::ifstream in(kFirmware + name + ".efi", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Follows the e_lfanew field at 0x3C without checking anything, so the vector must hold a complete
// image. The result points into the vector and is lost if that reallocates.
IMAGE_NT_HEADERS64* Headers(std::vector<uint8_t>& file) {
  uint32_t lfanew;
  std::memcpy(&lfanew, file.data() + 0x3C, 4);
  return reinterpret_cast<IMAGE_NT_HEADERS64*>(file.data() + lfanew);
}
// Steps over the optional header by its declared size, as the section table starts right behind
// it.
IMAGE_SECTION_HEADER* Sections(std::vector<uint8_t>& file) {
  IMAGE_NT_HEADERS64* nt = Headers(file);
  return reinterpret_cast<IMAGE_SECTION_HEADER*>(reinterpret_cast<uint8_t*>(&nt->OptionalHeader) +
                                                 nt->FileHeader.SizeOfOptionalHeader);
}

// Page-aligned memory for a loaded image, below 4 GiB like the runtime's.
struct Placement {
  // Stays null when the mapping fails, which the test asserts against before loading.
  uint8_t* at = nullptr;
  size_t size = 0;
  explicit Placement(size_t bytes) : size(bytes) {
    // MAP_32BIT is what keeps the address low; without it the kernel would normally choose one far
    // above 4 GiB.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    at = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  // The mapping belongs to this object, so addresses inside the placed image must not be used
  // after it goes out of scope.
  ~Placement() {
    if (at) munmap(at, size);
  }
};

class PeImageLoader : public testing::TestWithParam<const char*> {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests can read headers from
  // file_ without checking for an empty vector.
  void SetUp() override {
    file_ = ReadImage(GetParam());
    if (file_.empty()) GTEST_SKIP() << "the firmware build has not run";
  }
  std::vector<uint8_t> file_;
};

TEST_P(PeImageLoader, LaysOutTheSectionsAndMovesEveryAbsolutePointerIntoThePlacedImage) {
  emu::PeImageFile image;
  std::string error;
  ASSERT_TRUE(image.Parse(file_, &error)) << error;
  const IMAGE_NT_HEADERS64* nt = Headers(file_);
  EXPECT_EQ(image.EntryRva(), nt->OptionalHeader.AddressOfEntryPoint);
  EXPECT_EQ(image.SizeOfImage(), nt->OptionalHeader.SizeOfImage);
  // Asserted, not just expected, because the section list is indexed right after and again while
  // the headers are walked.
  ASSERT_EQ(image.Sections().size(), nt->FileHeader.NumberOfSections);
  EXPECT_EQ(image.Sections()[0].name, ".text");
  EXPECT_TRUE(image.Sections()[0].code());
  EXPECT_FALSE(image.Sections()[0].writable());

  Placement placed(image.SizeOfImage());
  ASSERT_NE(placed.at, nullptr);
  image.LoadAt(placed.at);
  const IMAGE_SECTION_HEADER* sections = Sections(file_);
  for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    const IMAGE_SECTION_HEADER& s = sections[i];
    // Raw data is padded to the file alignment, so it can be longer than the section: with 0x1A0
    // raw and 0x195 virtual bytes, 0x195 are compared. With 0x40 raw and 0x100 virtual bytes, 0x40
    // are copied and the other 0xC0 must be zero.
    const uint32_t copied = std::min(s.SizeOfRawData, s.VirtualSize);
    // What the file has is copied (the code section holds no absolute pointer to move); bytes
    // past it are zero (.bss).
    if (i == 0) ASSERT_EQ(std::memcmp(placed.at + s.VirtualAddress, file_.data() + s.PointerToRawData, copied), 0);
    for (uint32_t at = copied; at < s.VirtualSize; ++at) ASSERT_EQ(placed.at[s.VirtualAddress + at], 0) << i;
  }
  // Every DIR64 slot now holds an address inside the placed image, as it held one inside the
  // image at its preferred base.
  const IMAGE_DATA_DIRECTORY reloc = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  ASSERT_GT(reloc.Size, 0u);
  size_t slots = 0;
  // This walk reads the placed image, not the file, so an RVA is simply added to the base and
  // needs no translation to a file offset.
  for (uint32_t at = 0; at < reloc.Size;) {
    IMAGE_BASE_RELOCATION block;
    std::memcpy(&block, placed.at + reloc.VirtualAddress + at, sizeof block);
    ASSERT_GE(block.SizeOfBlock, sizeof block);
    for (uint32_t e = sizeof block; e + 2 <= block.SizeOfBlock; e += 2) {
      uint16_t entry;
      std::memcpy(&entry, placed.at + reloc.VirtualAddress + at + e, 2);
      // Padding entries name no slot and would otherwise be read as pointers.
      if ((entry >> 12) != IMAGE_REL_BASED_DIR64) continue;
      uint64_t value;
      // The slot lies at the block's page plus the low 12 bits of the entry. A pointer to
      // preferred base + 0x2040 must now read as placed base + 0x2040; one left unmoved would
      // normally fall outside the range below.
      std::memcpy(&value, placed.at + block.VirtualAddress + (entry & 0xFFF), 8);
      EXPECT_GE(value, reinterpret_cast<uint64_t>(placed.at));
      EXPECT_LT(value, reinterpret_cast<uint64_t>(placed.at) + image.SizeOfImage());
      ++slots;
    }
    at += block.SizeOfBlock;
  }
  // Guards against a walk that met no pointer at all and so proved nothing.
  EXPECT_GT(slots, 0u);
}

TEST_P(PeImageLoader, TheLinkerMapNamesTheEntryPoint) {
  emu::LinkMap map;
  ASSERT_TRUE(map.Read(kFirmware + GetParam() + ".map"));
  EXPECT_EQ(map.Describe(Headers(file_)->OptionalHeader.AddressOfEntryPoint), "EntryPoint+0x0");
  // An address inside a function is given as the symbol plus a hexadecimal distance, so three
  // bytes in gives +0x3.
  EXPECT_EQ(map.Describe(Headers(file_)->OptionalHeader.AddressOfEntryPoint + 3), "EntryPoint+0x3");
}

INSTANTIATE_TEST_SUITE_P(Images, PeImageLoader,
                         testing::Values("BoardPlatformDxe", "ImageSecurityDxe", "KavrelBootDxe"));

TEST(PeImageLoaderRefuses, DamagedHeadersWithTheirReason) {
  std::vector<uint8_t> pristine = ReadImage("KavrelBootDxe");
  if (pristine.empty()) GTEST_SKIP() << "the firmware build has not run";
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;
  } kCases[] = {
      {"PE32 instead of PE32+",
       [](std::vector<uint8_t>& f) { Headers(f)->OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC; },
       "not a PE32+ image"},
      {"other machine", [](std::vector<uint8_t>& f) { Headers(f)->FileHeader.Machine = 0xAA64; }, "not an x64 image"},
      {"entry outside", [](std::vector<uint8_t>& f) { Headers(f)->OptionalHeader.AddressOfEntryPoint = 0x7FFFFFF0; },
       "entry point outside the image"},
      {"huge image", [](std::vector<uint8_t>& f) { Headers(f)->OptionalHeader.SizeOfImage = 0xF0000000; },
       "image size out of range"},
      {"section beyond the image", [](std::vector<uint8_t>& f) { Sections(f)[0].VirtualAddress = 0x7FFF0000; },
       "section outside the image"},
      {"section beyond the file", [](std::vector<uint8_t>& f) { Sections(f)[0].PointerToRawData = 0x7FFF0000; },
       "section outside the file"},
      {"relocations beyond the image",
       [](std::vector<uint8_t>& f) {
         Headers(f)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size = 0x7FFF0000;
       },
       "relocations outside the image"},
      {"relocation type HIGHLOW",
       [](std::vector<uint8_t>& f) {
         // The first entry of the first block becomes a 32-bit relocation.
         IMAGE_NT_HEADERS64* nt = Headers(f);
         const uint32_t rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress;
         for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
           const IMAGE_SECTION_HEADER& s = Sections(f)[i];
           if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
             uint8_t* entry = f.data() + s.PointerToRawData + (rva - s.VirtualAddress) + 8;
             entry[1] = static_cast<uint8_t>((entry[1] & 0x0F) | 0x30);
           }
         }
       },
       "unsupported relocation type 3 (only DIR64 and ABSOLUTE)"},
      {"relocation block size zero",
       [](std::vector<uint8_t>& f) {
         IMAGE_NT_HEADERS64* nt = Headers(f);
         const uint32_t rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress;
         for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
           const IMAGE_SECTION_HEADER& s = Sections(f)[i];
           if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData)
             std::memset(f.data() + s.PointerToRawData + (rva - s.VirtualAddress) + 4, 0, 4);
         }
       },
       "relocation block size out of range"},
      {"relocations stripped",
       [](std::vector<uint8_t>& f) {
         Headers(f)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0, 0};
         Headers(f)->FileHeader.Characteristics |= IMAGE_FILE_RELOCS_STRIPPED;
       },
       "relocations stripped"},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> file = pristine;
    c.damage(file);
    emu::PeImageFile image;
    std::string error;
    EXPECT_FALSE(image.Parse(file, &error)) << c.name;
    EXPECT_EQ(error, c.reason) << c.name;
  }
}

}  // namespace
