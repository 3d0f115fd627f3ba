// optionrom: wraps a PE32+ image into a PCI expansion ROM image as a card carries it, and shows
// the images of a ROM, for board files' option_rom fixtures.
//
//   optionrom wrap --vendor 0x8086 --device 0x1234 [--class 0x030000] IN.efi OUT.rom
//   optionrom show ROM
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine/pci_expansion_rom.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: optionrom wrap --vendor ID --device ID [--class CODE] IN.efi OUT.rom\n"
               "       optionrom show ROM\n");
  return 2;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool Number(const std::string& text, unsigned long max, unsigned long* value) {
  char* end = nullptr;
  *value = std::strtoul(text.c_str(), &end, 0);
  return !text.empty() && *end == 0 && *value <= max;
}

int Show(const std::string& path) {
  std::vector<uint8_t> rom;
  if (!ReadFile(path, &rom)) {
    std::fprintf(stderr, "optionrom: cannot read %s\n", path.c_str());
    return 1;
  }
  std::string problem;
  const auto images = emu::ReadExpansionRom(rom, &problem);
  if (!images) {
    std::fprintf(stderr, "optionrom: %s: %s\n", path.c_str(), problem.c_str());
    return 1;
  }
  for (size_t i = 0; i < images->size(); ++i) {
    const emu::ExpansionRomImage& m = (*images)[i];
    std::printf("image %zu at 0x%zX, %zu bytes: vendor 0x%04X device 0x%04X class 0x%06X, %s%s\n", i, m.offset,
                m.length, m.vendorId, m.deviceId, m.classCode, emu::RomCodeTypeName(m.codeType).c_str(),
                m.last ? ", last image" : "");
    if (m.codeType == emu::kRomCodeTypeEfi)
      std::printf("  %s for %s, %s, PE image at 0x%zX (%zu bytes)\n", emu::PeSubsystemName(m.subsystem).c_str(),
                  emu::PeMachineName(m.machineType).c_str(), m.compression ? "EFI-compressed" : "uncompressed",
                  m.efiImageOffset, m.efiImage.size());
  }
  return 0;
}

int Wrap(int argc, char** argv) {
  unsigned long vendor = 0, device = 0, classCode = 0;
  bool haveVendor = false, haveDevice = false;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--vendor" || arg == "--device" || arg == "--class") && i + 1 < argc) {
      unsigned long* target = arg == "--vendor" ? &vendor : arg == "--device" ? &device : &classCode;
      if (!Number(argv[++i], arg == "--class" ? 0xFFFFFF : 0xFFFF, target)) {
        std::fprintf(stderr, "optionrom: %s: \"%s\" is no number in range\n", arg.c_str(), argv[i]);
        return 2;
      }
      haveVendor |= arg == "--vendor";
      haveDevice |= arg == "--device";
    } else if (arg.starts_with("--")) {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (!haveVendor || !haveDevice || files.size() != 2) return Usage();
  std::vector<uint8_t> efi;
  if (!ReadFile(files[0], &efi)) {
    std::fprintf(stderr, "optionrom: cannot read %s\n", files[0].c_str());
    return 1;
  }
  std::string problem;
  const auto rom = emu::WrapInExpansionRom(efi, static_cast<uint16_t>(vendor), static_cast<uint16_t>(device),
                                           static_cast<uint32_t>(classCode), &problem);
  if (!rom) {
    std::fprintf(stderr, "optionrom: %s: %s\n", files[0].c_str(), problem.c_str());
    return 1;
  }
  std::ofstream out(files[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(rom->data()), static_cast<std::streamsize>(rom->size()));
  if (!out.flush()) {
    std::fprintf(stderr, "optionrom: cannot write %s\n", files[1].c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "wrap") return Wrap(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "show") return Show(argv[2]);
  return Usage();
}
