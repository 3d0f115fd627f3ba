// A PCI expansion ROM as a card carries it (PCI Firmware 3.0 section 5.1; the EFI image form of
// UEFI 2.10 section 14.4.2): a chain of images, each a ROM header (0x55 0xAA) with a PCI data
// structure ("PCIR": vendor, device, class, image length, code type, the last-image indicator);
// an EFI image's header adds its subsystem, machine type, compression type and the offset of the
// PE32+ image inside. The reader checks every length and offset before it uses one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

inline constexpr uint16_t kExpansionRomSignature = 0xAA55;  // bytes 0x55 0xAA
inline constexpr uint32_t kEfiRomSignature = 0x0EF1;
inline constexpr uint32_t kPciDataSignature = 0x52494350;  // "PCIR"
inline constexpr size_t kExpansionRomUnit = 512;           // lengths count 512-byte units
inline constexpr uint8_t kRomCodeTypeX86 = 0x00;
inline constexpr uint8_t kRomCodeTypeOpenFirmware = 0x01;
inline constexpr uint8_t kRomCodeTypeParisc = 0x02;
inline constexpr uint8_t kRomCodeTypeEfi = 0x03;
inline constexpr uint8_t kRomLastImage = 0x80;  // bit 7 of the indicator
inline constexpr uint16_t kRomCompressionNone = 0;
inline constexpr uint16_t kRomCompressionEfi = 1;

#pragma pack(push, 1)
// The EFI form of the ROM header, at the start of every image.
struct EfiExpansionRomHeader {
  uint16_t Signature;           // 0xAA55
  uint16_t InitializationSize;  // 512-byte units of the image's initialization code
  uint32_t EfiSignature;        // 0x0EF1
  uint16_t EfiSubsystem;        // PE subsystem: 10 application, 11 boot service driver, 12 runtime driver
  uint16_t EfiMachineType;      // PE machine: 0x14C IA-32, 0x8664 x64, 0xAA64 AArch64, 0xEBC
  uint16_t CompressionType;     // 0 none, 1 EFI compression
  uint8_t Reserved[8];
  uint16_t EfiImageHeaderOffset;  // from the image's start to the PE image
  uint16_t PcirOffset;            // from the image's start to the PCI data structure
};
static_assert(sizeof(EfiExpansionRomHeader) == 0x1A);
static_assert(offsetof(EfiExpansionRomHeader, InitializationSize) == 0x02 &&
              offsetof(EfiExpansionRomHeader, EfiSignature) == 0x04 &&
              offsetof(EfiExpansionRomHeader, EfiSubsystem) == 0x08 &&
              offsetof(EfiExpansionRomHeader, EfiMachineType) == 0x0A &&
              offsetof(EfiExpansionRomHeader, CompressionType) == 0x0C &&
              offsetof(EfiExpansionRomHeader, EfiImageHeaderOffset) == 0x16 &&
              offsetof(EfiExpansionRomHeader, PcirOffset) == 0x18);

// The PCI data structure, revision 3 (PCI Firmware 3.0 section 5.1.3); revision 0-2 structures
// end after Indicator and two reserved bytes (24 bytes).
struct PciDataStructure {
  uint32_t Signature;  // "PCIR"
  uint16_t VendorId;
  uint16_t DeviceId;
  uint16_t DeviceListOffset;         // revision 3: a list of more device IDs, 0 for none
  uint16_t Length;                   // of this structure, bytes
  uint8_t Revision;                  // 3 for PCI Firmware 3.0
  uint8_t ClassCode[3];              // interface, subclass, base class
  uint16_t ImageLength;              // 512-byte units of this image
  uint16_t CodeRevision;             // the vendor's revision of the code and data
  uint8_t CodeType;                  // 0 x86, 1 Open Firmware, 2 PA-RISC, 3 EFI image
  uint8_t Indicator;                 // bit 7: the last image of the ROM
  uint16_t MaxRuntimeImageLength;    // revision 3
  uint16_t ConfigUtilityCodeOffset;  // revision 3
  uint16_t DmtfClpEntryPointOffset;  // revision 3
};
static_assert(sizeof(PciDataStructure) == 0x1C);
static_assert(offsetof(PciDataStructure, VendorId) == 0x04 && offsetof(PciDataStructure, DeviceId) == 0x06 &&
              offsetof(PciDataStructure, Length) == 0x0A && offsetof(PciDataStructure, Revision) == 0x0C &&
              offsetof(PciDataStructure, ClassCode) == 0x0D && offsetof(PciDataStructure, ImageLength) == 0x10 &&
              offsetof(PciDataStructure, CodeRevision) == 0x12 && offsetof(PciDataStructure, CodeType) == 0x14 &&
              offsetof(PciDataStructure, Indicator) == 0x15 &&
              offsetof(PciDataStructure, MaxRuntimeImageLength) == 0x16);
#pragma pack(pop)
inline constexpr size_t kPciDataStructureLength2 = 0x18;  // revisions 0-2

// One image of a ROM, as read.
struct ExpansionRomImage {
  size_t offset = 0;  // in the ROM
  size_t length = 0;  // bytes (ImageLength x 512)
  uint16_t vendorId = 0, deviceId = 0;
  uint32_t classCode = 0;  // base class << 16 | subclass << 8 | interface
  uint8_t pciDataRevision = 0;
  uint16_t codeRevision = 0;
  uint8_t codeType = 0;
  bool last = false;
  // An EFI image (code type 3) only:
  uint16_t subsystem = 0, machineType = 0, compression = 0;
  size_t efiImageOffset = 0;      // in the ROM
  std::vector<uint8_t> efiImage;  // from its header to the end of the initialization code
};

// True when the bytes begin with the ROM signature 0x55 0xAA.
bool IsExpansionRom(const std::vector<uint8_t>& bytes);

// The images of the ROM up to the one with the last-image indicator; nullopt with *problem saying
// what is wrong where ("image 1 at byte 0x1200: ...") when a header, offset or length does not hold.
std::optional<std::vector<ExpansionRomImage>> ReadExpansionRom(const std::vector<uint8_t>& rom, std::string* problem);

// The EFI image a PCI bus driver of an x64 board loads from the ROM: the first uncompressed EFI
// image for machine type x64; nullptr when there is none.
const ExpansionRomImage* X64EfiImage(const std::vector<ExpansionRomImage>& images);

// A one-image ROM holding the PE32+ image `efi` as a card carries it: the header with the image's
// own subsystem and machine type, uncompressed, the PCI data structure (revision 3, code type 3,
// the last image) and the image, placed to end at the last of the 512-byte units (the loader gets
// the image with no padding after it). nullopt with
// *problem when `efi` is no PE image (no "MZ" header or no "PE" signature where it points) or is
// too large for a ROM image (more than 65535 units).
std::optional<std::vector<uint8_t>> WrapInExpansionRom(const std::vector<uint8_t>& efi, uint16_t vendorId,
                                                       uint16_t deviceId, uint32_t classCode, std::string* problem);

// Names for the report: the code type ("EFI image"), the subsystem ("boot service driver") and the
// machine type ("x64").
std::string RomCodeTypeName(uint8_t codeType);
std::string PeSubsystemName(uint16_t subsystem);
std::string PeMachineName(uint16_t machine);

}  // namespace emu
