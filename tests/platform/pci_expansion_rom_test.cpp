// The PCI expansion ROM reader and writer: a wrapped image reads back as it went in, a chain of
// images ends at the last-image indicator, and every header, offset and length that does not
// hold is refused with the image and what is wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine/pci_expansion_rom.h"

namespace {

std::vector<uint8_t> Fixture(const char* name) {
  std::ifstream in(std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t value) {
  v[at] = static_cast<uint8_t>(value);
  v[at + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> Wrapped(const char* name, uint16_t vendor = 0x7A5C, uint16_t device = 0x7A60) {
  std::string problem;
  auto rom = emu::WrapInExpansionRom(Fixture(name), vendor, device, 0x030000, &problem);
  EXPECT_TRUE(rom.has_value()) << problem;
  return rom.value_or(std::vector<uint8_t>{});
}

TEST(PciExpansionRom, AWrappedImageReadsBackAsItWentIn) {
  const std::vector<uint8_t> efi = Fixture("app64.efi");
  ASSERT_FALSE(efi.empty());
  const std::vector<uint8_t> rom = Wrapped("app64.efi");
  EXPECT_EQ(rom.size() % 512, 0u);
  EXPECT_EQ(rom[0], 0x55);
  EXPECT_EQ(rom[1], 0xAA);
  std::string problem;
  const auto images = emu::ReadExpansionRom(rom, &problem);
  ASSERT_TRUE(images.has_value()) << problem;
  ASSERT_EQ(images->size(), 1u);
  const emu::ExpansionRomImage& m = images->front();
  EXPECT_EQ(m.vendorId, 0x7A5C);
  EXPECT_EQ(m.deviceId, 0x7A60);
  EXPECT_EQ(m.classCode, 0x030000u);
  EXPECT_EQ(m.codeType, emu::kRomCodeTypeEfi);
  EXPECT_TRUE(m.last);
  EXPECT_EQ(m.pciDataRevision, 3);
  EXPECT_EQ(m.machineType, 0x8664);
  EXPECT_EQ(m.compression, emu::kRomCompressionNone);
  // The image inside, ending where the initialization code ends: nothing after it.
  EXPECT_EQ(m.efiImage, efi);
  EXPECT_EQ(m.efiImageOffset + efi.size(), rom.size());
  EXPECT_EQ(emu::X64EfiImage(*images), &images->front());
  // An IA-32 image keeps its own machine type, and an x64 board finds no image to load in it.
  const auto ia32 = emu::ReadExpansionRom(Wrapped("app32.efi"), &problem);
  ASSERT_TRUE(ia32.has_value()) << problem;
  EXPECT_EQ(ia32->front().machineType, 0x014C);
  EXPECT_EQ(emu::X64EfiImage(*ia32), nullptr);
  // No PE image, nothing to wrap.
  EXPECT_FALSE(emu::WrapInExpansionRom({'M', 'Z', 0, 0}, 1, 2, 0, &problem).has_value());
  EXPECT_NE(problem.find("no PE image"), std::string::npos) << problem;
}

// Two images as a card with a legacy and an EFI image carries them: the chain is walked to the
// image with the last-image indicator, and bytes after it are padding.
TEST(PciExpansionRom, AChainOfImagesEndsAtTheLastImageIndicator) {
  std::vector<uint8_t> legacy = Wrapped("app32.efi", 0x7A5C, 0x7A61);
  legacy[0x1C + 0x14] = emu::kRomCodeTypeX86;  // code type
  legacy[0x1C + 0x15] = 0;                     // not the last image
  const std::vector<uint8_t> efi = Wrapped("app64.efi");
  std::vector<uint8_t> rom = legacy;
  rom.insert(rom.end(), efi.begin(), efi.end());
  rom.insert(rom.end(), 512, 0xFF);  // the rest of the ROM part, erased
  std::string problem;
  const auto images = emu::ReadExpansionRom(rom, &problem);
  ASSERT_TRUE(images.has_value()) << problem;
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].codeType, emu::kRomCodeTypeX86);
  EXPECT_FALSE((*images)[0].last);
  EXPECT_EQ((*images)[1].offset, legacy.size());
  EXPECT_EQ(emu::X64EfiImage(*images), &(*images)[1]);
  // Without the indicator on the second, the ROM ends first.
  rom[legacy.size() + 0x1C + 0x15] = 0;
  rom.resize(legacy.size() + efi.size());
  EXPECT_FALSE(emu::ReadExpansionRom(rom, &problem).has_value());
  EXPECT_EQ(
      problem, "image 2 at byte 0x" + [&] {
        char t[16];
        std::snprintf(t, sizeof t, "%zX", rom.size());
        return std::string(t);
      }() + ": the ROM ends before an image with the last-image indicator");
}

TEST(PciExpansionRom, EveryHeaderOffsetAndLengthIsChecked) {
  const std::vector<uint8_t> good = Wrapped("app64.efi");
  constexpr size_t kPcir = 0x1C;
  const struct Row {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* message;
  } rows[] = {
      {"shorter than the header", [](auto& r) { r.resize(20); }, "shorter than the 26-byte ROM header"},
      {"no signature", [](auto& r) { r[1] = 0xAB; }, "no ROM signature 0x55 0xAA"},
      {"data structure inside the header", [](auto& r) { Put16(r, 0x18, 0x10); }, "inside the ROM header"},
      {"data structure not DWORD aligned", [](auto& r) { Put16(r, 0x18, 0x1E); }, "not DWORD aligned"},
      {"data structure past the end", [](auto& r) { Put16(r, 0x18, 0xFFFC); }, "runs past the end of the ROM"},
      {"no PCIR signature", [](auto& r) { r[kPcir] = 'X'; }, "no \"PCIR\" signature at offset 0x1C"},
      {"data structure shorter than its revision", [](auto& r) { Put16(r, kPcir + 0x0A, 0x18); },
       "(revision 3) says it is 24 bytes, less than its 28"},
      {"image length 0", [](auto& r) { Put16(r, kPcir + 0x10, 0); }, "an image length of 0"},
      {"image length past the ROM", [](auto& r) { Put16(r, kPcir + 0x10, 0x7FFF); }, "past the end of the ROM"},
      {"no EFI signature", [](auto& r) { r[4] = 0; }, "without the EFI signature 0x0EF1"},
      {"initialization size past the image", [](auto& r) { Put16(r, 2, 0x7FFF); }, "not within the image's"},
      {"EFI image offset in the header", [](auto& r) { Put16(r, 0x16, 0x08); }, "is not between the ROM header"},
      {"EFI image offset past the code", [](auto& r) { Put16(r, 0x16, 0xFFFF); }, "is not between the ROM header"},
      {"unknown compression", [](auto& r) { Put16(r, 0x0C, 7); }, "compression type 7"},
      {"no PE image inside", [](auto& r) { r[r[0x16] | r[0x17] << 8] = 'X'; }, "no PE image (no \"MZ\" header)"},
      {"machine type not the image's", [](auto& r) { Put16(r, 0x0A, 0x014C); },
       "the ROM header says machine 0x14C, subsystem"},
      {"subsystem not the image's", [](auto& r) { Put16(r, 0x08, 12); },
       "subsystem 12; the EFI image inside is machine 0x8664"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> rom = good;
    row.change(rom);
    std::string problem;
    EXPECT_FALSE(emu::ReadExpansionRom(rom, &problem).has_value());
    EXPECT_EQ(problem.rfind("image 0 at byte 0x0: ", 0), 0u) << problem;
    EXPECT_NE(problem.find(row.message), std::string::npos) << problem;
  }
  // A compressed image is read as it is: its PE header is not there to check.
  std::vector<uint8_t> compressed = good;
  Put16(compressed, 0x0C, emu::kRomCompressionEfi);
  compressed[compressed[0x16] | compressed[0x17] << 8] = 0x12;
  std::string problem;
  const auto images = emu::ReadExpansionRom(compressed, &problem);
  ASSERT_TRUE(images.has_value()) << problem;
  EXPECT_EQ(emu::X64EfiImage(*images), nullptr) << "no decompressor: nothing to load";
}

}  // namespace
