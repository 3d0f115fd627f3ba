// The PE32/PE32+/TE header reader over images built by clang and lld-link: each header field it
// validates, broken one at a time, and the arithmetic that must not overflow.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "security/pe_image_reader.h"
#include "support/uefi/pe_coff.h"
#include "tests/security/secure_boot_fixture.h"
#include "tests/security/te_image.h"

namespace {

using sectest::Fixture;
using sectest::Get;
using sectest::Put;
using sectest::ToTe;

// The 32-bit field at 0x3C of the DOS header is the file offset of the PE signature. Get copies
// without a bounds check, so the image must hold at least 64 bytes.
uint32_t PeOffset(const std::vector<uint8_t>& image) { return Get<uint32_t>(image, 0x3C); }
// The optional header follows the 4-byte signature and the 20-byte COFF file header, hence 24.
uint32_t OptionalOffset(const std::vector<uint8_t>& image) { return PeOffset(image) + 24; }
// The section headers start where the optional header ends. Its length comes from the image itself
// (the 16-bit field at PE + 20), so a row that changes that field also moves this result.
uint32_t SectionTable(const std::vector<uint8_t>& image) {
  return OptionalOffset(image) + Get<uint16_t>(image, PeOffset(image) + 20);
}

// The image comes by reference because the context keeps a pointer into its buffer.
// ReadImageFromBuffer gets that bare pointer as its handle, so the file's length has to be set
// beforehand through SetCurrentImageFile.
EFI_STATUS Read(std::vector<uint8_t>& image, PeImageContext* context) {
  SetCurrentImageFile(image.data(), image.size());
  *context = {};
  // The context is cleared first, so a value left by an earlier read cannot satisfy a later
  // expectation.
  context->ReadFunction = ReadImageFromBuffer;
  context->Handle = image.data();
  return ReadPeImageInfo(context);
}

class PeImageReaderTest : public sectest::SecurityFixture {};

TEST_F(PeImageReaderTest, ReadsPe32PlusPe32AndTeHeaders) {
  PeImageContext c;
  std::vector<uint8_t> pe64 = Fixture("app64.efi");
  ASSERT_EQ(Read(pe64, &c), EFI_SUCCESS);
  EXPECT_FALSE(c.IsTeImage);
  EXPECT_EQ(c.Machine, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(c.ImageType, IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_EQ(c.PeHeaderOffset, PeOffset(pe64));
  // ImageBase is 8 bytes at offset 24 of a PE32+ optional header. PE32 has BaseOfData there and a
  // 4-byte ImageBase at 28, as read for the 32-bit image below.
  EXPECT_EQ(c.ImageAddress, Get<uint64_t>(pe64, OptionalOffset(pe64) + 24));
  EXPECT_EQ(c.SizeOfHeaders, Get<uint32_t>(pe64, OptionalOffset(pe64) + 60));
  EXPECT_EQ(c.ImageSize, Get<uint32_t>(pe64, OptionalOffset(pe64) + 56));
  EXPECT_EQ(c.ImageError, kImageErrorNone);

  std::vector<uint8_t> pe32 = Fixture("app32.efi");
  ASSERT_EQ(Read(pe32, &c), EFI_SUCCESS);
  EXPECT_EQ(c.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(c.ImageAddress, Get<uint32_t>(pe32, OptionalOffset(pe32) + 28));

  const std::vector<uint8_t> aligned = Fixture("app64-aligned.efi");
  std::vector<uint8_t> te = ToTe(aligned);
  ASSERT_EQ(Read(te, &c), EFI_SUCCESS);
  const uint32_t stripped = SectionTable(aligned);
  EXPECT_TRUE(c.IsTeImage);
  EXPECT_EQ(c.PeHeaderOffset, 0u);
  // A TE file replaces the first `stripped` bytes of the PE with a 40-byte header, so what follows
  // moves by stripped - 40 and the linked address moves to match. With 0x200 stripped bytes it is
  // the PE's base plus 0x1D8.
  EXPECT_EQ(c.ImageAddress, Get<uint64_t>(aligned, OptionalOffset(aligned) + 24) + stripped - 40);
  // Offset 20 is BaseOfCode, taken as the end of the headers and shifted like the rest: 0x1000
  // with 0x200 stripped gives 0x1000 - 0x200 + 0x28 = 0xE28.
  EXPECT_EQ(c.SizeOfHeaders, Get<uint32_t>(aligned, OptionalOffset(aligned) + 20) - stripped + 40);
  EXPECT_EQ(c.ImageSize, 0u);
  EXPECT_EQ(c.SectionAlignment, 0u);

  // Without "MZ", a file whose first bytes are "PE\0\0" has its headers at offset 0.
  std::vector<uint8_t> bare = pe64;
  // The span from the PE signature to the end of the section table, at 40 bytes a section. Only
  // this span moves to the front; the section data stays in place, so the file offsets in the
  // section headers still hold.
  const uint32_t headers = SectionTable(pe64) + 40 * Get<uint16_t>(pe64, PeOffset(pe64) + 6) - PeOffset(pe64);
  std::memmove(bare.data(), pe64.data() + PeOffset(pe64), headers);
  ASSERT_EQ(Read(bare, &c), EFI_SUCCESS);
  EXPECT_EQ(c.PeHeaderOffset, 0u);
}

// One way to damage a well-formed image, with the status and the ImageError the reader must report
// for it.
struct Breakage {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> apply;
  EFI_STATUS status;
  UINT32 imageError;
};

TEST_F(PeImageReaderTest, RefusesEveryInconsistentHeader) {
  const auto pe = [](std::vector<uint8_t>& b) { return PeOffset(b); };
  const auto opt = [](std::vector<uint8_t>& b) { return OptionalOffset(b); };
  const auto sec = [](std::vector<uint8_t>& b) { return SectionTable(b); };
  const Breakage rows[] = {
      {"shorter than a DOS header", [](auto& b) { b.resize(63); }, EFI_INVALID_PARAMETER, kImageErrorRead},
      {"PE header offset past the file", [](auto& b) { Put<uint32_t>(b, 0x3C, 0x7FFFFFF0); }, EFI_INVALID_PARAMETER,
       kImageErrorRead},
      {"PE header offset near 4 GiB", [](auto& b) { Put<uint32_t>(b, 0x3C, 0xFFFFFFF0); }, EFI_INVALID_PARAMETER,
       kImageErrorRead},
      {"signature", [&](auto& b) { b[pe(b) + 1] = 'X'; }, EFI_UNSUPPORTED, kImageErrorBadSignature},
      {"optional-header magic", [&](auto& b) { Put<uint16_t>(b, opt(b), 0x107); }, EFI_UNSUPPORTED,
       kImageErrorBadSignature},
      {"17 data directories",
       [&](auto& b) {
         Put<uint32_t>(b, opt(b) + 108, 17);
         Put<uint16_t>(b, pe(b) + 20, 112 + 17 * 8);
       },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"optional-header size not the directories'", [&](auto& b) { Put<uint16_t>(b, pe(b) + 20, 248); },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"optional-header size below the fixed part", [&](auto& b) { Put<uint16_t>(b, pe(b) + 20, 16); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"SizeOfImage inside the headers", [&](auto& b) { Put<uint32_t>(b, opt(b) + 56, sec(b)); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"SizeOfHeaders not below SizeOfImage",
       [&](auto& b) { Put<uint32_t>(b, opt(b) + 60, Get<uint32_t>(b, opt(b) + 56)); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"SizeOfHeaders inside the section table", [&](auto& b) { Put<uint32_t>(b, opt(b) + 60, sec(b) + 39); },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"more sections than the headers hold", [&](auto& b) { Put<uint16_t>(b, pe(b) + 6, 0xFFFF); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"SizeOfHeaders past the file",
       [&](auto& b) {
         Put<uint32_t>(b, opt(b) + 56, 0x10000000);
         Put<uint32_t>(b, opt(b) + 60, 0x0F000000);
       },
       EFI_INVALID_PARAMETER, kImageErrorRead},
      {"machine", [&](auto& b) { Put<uint16_t>(b, pe(b) + 4, 0x1234); }, EFI_UNSUPPORTED, kImageErrorNone},
      {"section data inside the headers", [&](auto& b) { Put<uint32_t>(b, sec(b) + 20, 0x10); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"section address inside the headers", [&](auto& b) { Put<uint32_t>(b, sec(b) + 12, 0x10); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"section data end past 4 GiB",
       [&](auto& b) {
         Put<uint32_t>(b, sec(b) + 20, 0xFFFFF000);
         Put<uint32_t>(b, sec(b) + 16, 0x2000);
       },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"section data past the file", [&](auto& b) { Put<uint32_t>(b, sec(b) + 16, 0x100000); }, EFI_INVALID_PARAMETER,
       kImageErrorRead},
      {"certificate table end past 4 GiB",
       [&](auto& b) {
         Put<uint32_t>(b, opt(b) + 144, 0xFFFFFF00);
         Put<uint32_t>(b, opt(b) + 148, 0x200);
       },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"certificate table past the file",
       [&](auto& b) {
         Put<uint32_t>(b, opt(b) + 144, static_cast<uint32_t>(b.size()));
         Put<uint32_t>(b, opt(b) + 148, 8);
       },
       EFI_INVALID_PARAMETER, kImageErrorRead},
  };
  for (const Breakage& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> image = Fixture("app64.efi");
    row.apply(image);
    PeImageContext c;
    EXPECT_EQ(Read(image, &c), row.status);
    EXPECT_EQ(c.ImageError, row.imageError);
  }
}

TEST_F(PeImageReaderTest, RefusesInconsistentTeHeaders) {
  const Breakage rows[] = {
      {"stripped size of 40", [](auto& b) { Put<uint16_t>(b, 6, 40); }, EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"code base not above the stripped size", [](auto& b) { Put<uint32_t>(b, 12, Get<uint16_t>(b, 6)); },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"relocations with a size and no address",
       [](auto& b) {
         // Offsets 24 and 28 are the address and size of the TE header's relocation directory; 32
         // and 36 below are those of its debug directory.
         Put<uint32_t>(b, 24, 0);
         Put<uint32_t>(b, 28, 8);
       },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"debug directory with a size and no address",
       [](auto& b) {
         Put<uint32_t>(b, 32, 0);
         Put<uint32_t>(b, 36, 28);
       },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"headers past the file", [](auto& b) { Put<uint32_t>(b, 12, 0x100000); }, EFI_INVALID_PARAMETER,
       kImageErrorRead},
  };
  for (const Breakage& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> image = ToTe(Fixture("app64-aligned.efi"));
    row.apply(image);
    PeImageContext c;
    EXPECT_EQ(Read(image, &c), row.status);
    EXPECT_EQ(c.ImageError, row.imageError);
  }
}

TEST_F(PeImageReaderTest, TheBoundedReaderRefusesEveryRangeOutsideTheFile) {
  std::vector<uint8_t> file(100, 7);
  SetCurrentImageFile(file.data(), file.size());
  uint8_t buffer[16];
  struct {
    UINTN offset, size;
    EFI_STATUS status;
  } rows[] = {{0, 16, EFI_SUCCESS},
              {84, 16, EFI_SUCCESS},
              {85, 16, EFI_INVALID_PARAMETER},
              {100, 0, EFI_INVALID_PARAMETER},
              {~UINTN{0} - 4, 16, EFI_INVALID_PARAMETER},
              {0xFFFFFFF8, 16, EFI_INVALID_PARAMETER}};
  for (const auto& row : rows) {
    UINTN size = row.size;
    EXPECT_EQ(ReadImageFromBuffer(file.data(), row.offset, &size, buffer), row.status) << row.offset;
    EXPECT_EQ(size, row.size);
  }
  UINTN size = 4;
  EXPECT_EQ(ReadImageFromBuffer(nullptr, 0, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadImageFromBuffer(file.data(), 0, nullptr, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadImageFromBuffer(file.data(), 0, &size, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
