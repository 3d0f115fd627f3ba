// PCI expansion ROM images: read with every offset and length checked against the bytes there
// are, and written for fixtures from a PE32+ image.
#include "platform/machine/pci_expansion_rom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace emu {

namespace {

// PE/COFF: the MS-DOS header's e_lfanew, the COFF header after the "PE\0\0" signature, the
// optional header's Subsystem (PE/COFF 11 section 3.4: at offset 68 in both PE32 and PE32+).
constexpr size_t kDosNewHeaderOffset = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr size_t kCoffMachineOffset = 4;
constexpr size_t kCoffOptionalHeaderSizeOffset = 20;
constexpr size_t kCoffHeaderEnd = 24;  // the signature and the 20-byte COFF header
constexpr size_t kOptionalSubsystemOffset = 68;
constexpr size_t kRomImageMaxUnits = 0xFFFF;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) { return Read16(p) | static_cast<uint32_t>(Read16(p + 2)) << 16; }

std::string Hex(size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", value);
  return text;
}

struct PeFacts {
  uint16_t machine = 0, subsystem = 0;
};

// The machine and subsystem of the PE image in [data, data + size); nullopt with *problem.
std::optional<PeFacts> ReadPe(const uint8_t* data, size_t size, std::string* problem) {
  if (size < kDosNewHeaderOffset + 4 || data[0] != 'M' || data[1] != 'Z') {
    *problem = "no PE image (no \"MZ\" header)";
    return std::nullopt;
  }
  const size_t pe = Read32(data + kDosNewHeaderOffset);
  if (pe > size || size - pe < kCoffHeaderEnd || Read32(data + pe) != kPeSignature) {
    *problem = "no PE image (no \"PE\" signature at the offset its header gives, " + Hex(pe) + ")";
    return std::nullopt;
  }
  const size_t optionalSize = Read16(data + pe + kCoffOptionalHeaderSizeOffset);
  if (optionalSize < kOptionalSubsystemOffset + 2 || size - pe - kCoffHeaderEnd < kOptionalSubsystemOffset + 2) {
    *problem = "the PE image has no optional header with a subsystem";
    return std::nullopt;
  }
  return PeFacts{Read16(data + pe + kCoffMachineOffset), Read16(data + pe + kCoffHeaderEnd + kOptionalSubsystemOffset)};
}

}  // namespace

bool IsExpansionRom(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && Read16(bytes.data()) == kExpansionRomSignature;
}

std::optional<std::vector<ExpansionRomImage>> ReadExpansionRom(const std::vector<uint8_t>& rom, std::string* problem) {
  std::vector<ExpansionRomImage> images;
  for (size_t at = 0;;) {
    const std::string where = "image " + std::to_string(images.size()) + " at byte " + Hex(at) + ": ";
    auto fail = [&](const std::string& what) {
      *problem = where + what;
      return std::nullopt;
    };
    if (at >= rom.size()) return fail("the ROM ends before an image with the last-image indicator");
    const size_t left = rom.size() - at;
    const uint8_t* image = rom.data() + at;
    if (left < sizeof(EfiExpansionRomHeader)) return fail("shorter than the 26-byte ROM header");
    EfiExpansionRomHeader header;
    std::memcpy(&header, image, sizeof header);
    if (header.Signature != kExpansionRomSignature) return fail("no ROM signature 0x55 0xAA");
    const size_t pcir = header.PcirOffset;
    if (pcir < sizeof header || pcir % 4 != 0)
      return fail("the PCI data structure offset " + Hex(pcir) + " is inside the ROM header or not DWORD aligned");
    if (pcir > left || left - pcir < kPciDataStructureLength2)
      return fail("the PCI data structure at offset " + Hex(pcir) + " runs past the end of the ROM");
    PciDataStructure data{};
    std::memcpy(&data, image + pcir, std::min(sizeof data, left - pcir));
    if (data.Signature != kPciDataSignature) return fail("no \"PCIR\" signature at offset " + Hex(pcir));
    const size_t wanted = data.Revision >= 3 ? sizeof(PciDataStructure) : kPciDataStructureLength2;
    if (data.Length < wanted)
      return fail("the PCI data structure (revision " + std::to_string(data.Revision) + ") says it is " +
                  std::to_string(data.Length) + " bytes, less than its " + std::to_string(wanted));
    if (data.Revision < 3)
      std::memset(reinterpret_cast<uint8_t*>(&data) + kPciDataStructureLength2, 0,
                  sizeof data - kPciDataStructureLength2);
    const size_t length = size_t{data.ImageLength} * kExpansionRomUnit;
    if (length == 0) return fail("an image length of 0");
    if (length > left)
      return fail("an image length of " + Hex(length) + " bytes, past the end of the ROM (" + Hex(left) +
                  " bytes left)");
    if (pcir + data.Length > length) return fail("the PCI data structure runs past the end of the image");
    ExpansionRomImage out;
    out.offset = at;
    out.length = length;
    out.vendorId = data.VendorId;
    out.deviceId = data.DeviceId;
    out.classCode = static_cast<uint32_t>(data.ClassCode[2]) << 16 | data.ClassCode[1] << 8 | data.ClassCode[0];
    out.pciDataRevision = data.Revision;
    out.codeRevision = data.CodeRevision;
    out.codeType = data.CodeType;
    out.last = (data.Indicator & kRomLastImage) != 0;
    if (data.CodeType == kRomCodeTypeEfi) {
      if (header.EfiSignature != kEfiRomSignature)
        return fail("code type 3 (EFI image) without the EFI signature 0x0EF1");
      const size_t initialization = size_t{header.InitializationSize} * kExpansionRomUnit;
      if (initialization == 0 || initialization > length)
        return fail("an initialization size of " + Hex(initialization) + " bytes, not within the image's " +
                    Hex(length));
      const size_t efi = header.EfiImageHeaderOffset;
      if (efi < sizeof header || efi >= initialization)
        return fail("the EFI image offset " + Hex(efi) +
                    " is not between the ROM header and the end of the initialization code");
      out.subsystem = header.EfiSubsystem;
      out.machineType = header.EfiMachineType;
      out.compression = header.CompressionType;
      if (out.compression != kRomCompressionNone && out.compression != kRomCompressionEfi)
        return fail("compression type " + std::to_string(out.compression) + " (0 none, 1 EFI compression)");
      out.efiImageOffset = at + efi;
      out.efiImage.assign(image + efi, image + initialization);
      if (out.compression == kRomCompressionNone) {
        std::string peProblem;
        const auto pe = ReadPe(out.efiImage.data(), out.efiImage.size(), &peProblem);
        if (!pe) return fail("the EFI image at offset " + Hex(efi) + ": " + peProblem);
        if (pe->machine != out.machineType || pe->subsystem != out.subsystem)
          return fail("the ROM header says machine " + Hex(out.machineType) + ", subsystem " +
                      std::to_string(out.subsystem) + "; the EFI image inside is machine " + Hex(pe->machine) +
                      ", subsystem " + std::to_string(pe->subsystem));
      }
    }
    images.push_back(std::move(out));
    if (images.back().last) return images;
    at += length;
  }
}

const ExpansionRomImage* X64EfiImage(const std::vector<ExpansionRomImage>& images) {
  for (const ExpansionRomImage& i : images)
    if (i.codeType == kRomCodeTypeEfi && i.machineType == 0x8664 && i.compression == kRomCompressionNone) return &i;
  return nullptr;
}

std::optional<std::vector<uint8_t>> WrapInExpansionRom(const std::vector<uint8_t>& efi, uint16_t vendorId,
                                                       uint16_t deviceId, uint32_t classCode, std::string* problem) {
  const auto pe = ReadPe(efi.data(), efi.size(), problem);
  if (!pe) return std::nullopt;
  // The header, the PCI data structure right after it (DWORD aligned), and the image placed to end
  // where the initialization code ends: a PCI bus driver hands the loader everything up to there,
  // and padding after a signed image's certificate table would break its signature.
  constexpr size_t kPcirOffset = 0x1C;
  constexpr size_t kFirstImageOffset = kPcirOffset + sizeof(PciDataStructure);
  const size_t units = (kFirstImageOffset + efi.size() + kExpansionRomUnit - 1) / kExpansionRomUnit;
  const size_t kImageOffset = units * kExpansionRomUnit - efi.size();
  if (units > kRomImageMaxUnits || kImageOffset > 0xFFFF) {
    *problem = "the image is too large for a ROM image (" + std::to_string(efi.size()) + " bytes)";
    return std::nullopt;
  }
  std::vector<uint8_t> rom(units * kExpansionRomUnit, 0);
  EfiExpansionRomHeader header{};
  header.Signature = kExpansionRomSignature;
  header.InitializationSize = static_cast<uint16_t>(units);
  header.EfiSignature = kEfiRomSignature;
  header.EfiSubsystem = pe->subsystem;
  header.EfiMachineType = pe->machine;
  header.CompressionType = kRomCompressionNone;
  header.EfiImageHeaderOffset = kImageOffset;
  header.PcirOffset = kPcirOffset;
  std::memcpy(rom.data(), &header, sizeof header);
  PciDataStructure data{};
  data.Signature = kPciDataSignature;
  data.VendorId = vendorId;
  data.DeviceId = deviceId;
  data.Length = sizeof data;
  data.Revision = 3;
  data.ClassCode[0] = static_cast<uint8_t>(classCode);
  data.ClassCode[1] = static_cast<uint8_t>(classCode >> 8);
  data.ClassCode[2] = static_cast<uint8_t>(classCode >> 16);
  data.ImageLength = static_cast<uint16_t>(units);
  data.CodeType = kRomCodeTypeEfi;
  data.Indicator = kRomLastImage;
  std::memcpy(rom.data() + kPcirOffset, &data, sizeof data);
  std::memcpy(rom.data() + kImageOffset, efi.data(), efi.size());
  return rom;
}

std::string RomCodeTypeName(uint8_t codeType) {
  switch (codeType) {
    case kRomCodeTypeX86: return "x86 legacy";
    case kRomCodeTypeOpenFirmware: return "Open Firmware";
    case kRomCodeTypeParisc: return "PA-RISC";
    case kRomCodeTypeEfi: return "EFI image";
    default: return "unknown";
  }
}

std::string PeSubsystemName(uint16_t subsystem) {
  switch (subsystem) {
    case 10: return "application";
    case 11: return "boot service driver";
    case 12: return "runtime driver";
    default: return "subsystem " + std::to_string(subsystem);
  }
}

std::string PeMachineName(uint16_t machine) {
  switch (machine) {
    case 0x014C: return "IA-32";
    case 0x8664: return "x64";
    case 0xAA64: return "AArch64";
    case 0x0EBC: return "EBC";
    default: return Hex(machine);
  }
}

}  // namespace emu
