// The board file's devices: PCI functions on the PCI Express bus with their registers, the
// firmware volumes, the PCI devices the PCI bus driver presents, the images loaded at each phase,
// and the Secure Boot mode.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "platform/boards/board_file_reader.h"
#include "platform/machine/pci_expansion_rom.h"
#include "platform/services/simple_file_system.h"
#include "platform/areas/image_security/default_board_security.h"
#include "platform/boot/per_platform_state.h"
#include "platform/boot/platform.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci_express.h"
#include "platform/text/guid_names.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/gpt_layout.h"

namespace emu::board_file {
namespace {

// Turns the tables of a parsed board file into changes on a Board, by two routes. PCI functions
// are checked here but only queued, as a step on the board's setup list that acts on the bus when
// it is later run with a Platform; volumes, PCI I/O devices, images, block devices, admission and
// Secure Boot variables are written straight into the board's SecurityBoardConfig. Entries apply
// in file order, so one can build on or clash with an earlier one. The code after each Fail call
// relies on that call not returning, since it goes on to use the value just checked.
struct PciRegister {
  uint16_t offset = 0;
  unsigned width = 1;
  uint32_t value = 0;
};

// One function the file names: changed in place when the base board has one there (its device
// model stays), attached as a plain function when not, or taken off the bus.
struct PciFunctionEntry {
  PciAddress address;
  bool present = true;
  // These defaults stay only in an entry with `present = false`, for which the step returns to its
  // loop before reading them.
  uint16_t vendorId = 0xFFFF, deviceId = 0xFFFF;
  std::optional<uint32_t> classCode;  // base class << 16 | subclass << 8 | programming interface
  std::optional<uint8_t> headerType;
  // Entries of `registers` come first and those of `blocks` after them, whichever the file gives
  // first, and they are written in that order.
  std::vector<PciRegister> registers;  // in file order, hex blocks as bytes
};

// The functions of one board file, applied after the base board has put its devices on the bus,
// once per machine (a reset restores the power-on contents they define). A function taken off
// the bus is kept here: a device model can have its memory window mapped, or be named by another
// component of the board, and stays valid while it no longer answers configuration cycles.
struct PciFunctionsStep {
  struct State {
    bool applied = false;
    std::vector<std::unique_ptr<PciFunction>> removed;
  };
  std::vector<PciFunctionEntry> entries;
  PerPlatformState<State> state;

  void operator()(Platform& platform) const {
    if (state->applied) return;
    state->applied = true;
    PciExpress& pci = platform.GetMachine().Pci();
    for (const PciFunctionEntry& e : entries) {
      if (!e.present) {
        if (std::unique_ptr<PciFunction> gone = pci.Detach(e.address)) state->removed.push_back(std::move(gone));
        continue;
      }
      PciFunction* f = pci.Find(e.address);
      if (f == nullptr) f = &pci.Attach(e.address, e.vendorId, e.deviceId);
      f->Set16(kPciVendorId, e.vendorId);
      f->Set16(kPciDeviceId, e.deviceId);
      if (e.classCode)
        f->SetClassCode(static_cast<uint8_t>(*e.classCode >> 16), static_cast<uint8_t>(*e.classCode >> 8),
                        static_cast<uint8_t>(*e.classCode));
      if (e.headerType) f->SetHeaderType(*e.headerType);
      for (const PciRegister& r : e.registers) {
        if (r.width == 1)
          f->Set8(r.offset, static_cast<uint8_t>(r.value));
        else if (r.width == 2)
          f->Set16(r.offset, static_cast<uint16_t>(r.value));
        else
          f->Set32(r.offset, r.value);
      }
    }
  }
};

// All parts are decimal: segment 0, bus 0, device 31, function 3 gives "0:0:31.3".
std::string AddressText(const PciAddress& a) {
  return std::to_string(a.segment) + ":" + std::to_string(a.bus) + ":" + std::to_string(a.device) + "." +
         std::to_string(a.function);
}

// The key must be present, as the optional is unwrapped without a test; callers check with Has
// first or list the key as required.
std::vector<uint8_t> DevicePathOf(const Table& t, const char* key) {
  const std::string text = t.String(key).value();
  std::vector<uint8_t> path;
  std::string error;
  if (!ParseDevicePathText(text, &path, &error)) t.Fail(key, "not a device path: " + error);
  return path;
}

// The device of a list keyed by device path that an entry names: the base board's device at that
// path, to change; a new one, added; or none (null) when the entry takes the base board's away
// (`present = false`, with none of the entry's other keys).
template <class Device>
Device* DeviceAtPath(const Table& t, std::vector<Device>& devices, KeyList keys, const char* kind) {
  if (!t.Has("device_path")) t.Fail("device_path", "missing");
  const std::vector<uint8_t> path = DevicePathOf(t, "device_path");
  auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.device.devicePath == path; });
  if (!t.Bool("present").value_or(true)) {
    for (const char* key : keys)
      if (std::strcmp(key, "device_path") != 0 && std::strcmp(key, "present") != 0 && t.Has(key))
        t.Fail(key, "the device is not present");
    if (it == devices.end()) t.Fail("device_path", std::string("the base board has no ") + kind + " at this path");
    devices.erase(it);
    return nullptr;
  }
  if (it != devices.end()) return &*it;
  devices.emplace_back();
  devices.back().device.devicePath = path;
  return &devices.back();
}

constexpr const char* kPciFunctionKeys[] = {"segment",     "bus",       "device",    "function",
                                            "present",     "vendor_id", "device_id", "class_code",
                                            "header_type", "registers", "blocks"};
constexpr const char* kVolumeKeys[] = {"name", "present", "trusted", "listed",
                                       "base", "length",  "parent",  "device_path"};
constexpr const char* kPciIoKeys[] = {"device_path", "present",      "bus",        "device",
                                      "function",    "embedded_rom", "option_rom", "connect"};
constexpr const char* kImageKeys[] = {"phase", "name", "source", "device_path", "file", "boot_policy", "present"};
constexpr const char* kBlockKeys[] = {"device_path", "present",    "removable",  "block_io", "block_io2",
                                      "partition",   "block_size", "last_block", "connect",  "file",
                                      "disk_guid",   "partitions", "esp"};
constexpr const char* kAdmissionKeys[] = {"refuse", "failure"};

// The reference leads into `b`, so edits through it change the board itself. `key` serves only to
// tell the user which key needed the missing configuration.
SecurityBoardConfig& SecurityOf(const Table& root, Board& b, const char* key) {
  SecurityBoardConfig* config = SecurityConfig(b);
  if (config == nullptr) root.Fail(key, "the base board has no image security devices to change");
  return *config;
}

}  // namespace

void ReadPciFunctions(const Table& root, Board& b) {
  if (!root.Has("pci_functions")) return;
  PciFunctionsStep step;
  std::set<PciAddress> seen;
  for (const Table& t : root.Tables("pci_functions", kPciFunctionKeys)) {
    PciFunctionEntry e;
    e.address.segment = static_cast<uint16_t>(t.Int("segment", 0, kEcamSegmentCount - 1).value_or(0));
    e.address.bus = static_cast<uint8_t>(t.Int("bus", 0, 0xFF).value_or(0));
    auto device = t.Int("device", 0, 31);
    if (!device) t.Fail("device", "missing");
    e.address.device = static_cast<uint8_t>(*device);
    e.address.function = static_cast<uint8_t>(t.Int("function", 0, 7).value_or(0));
    if (!seen.insert(e.address).second)
      t.Fail("device", "a second entry for the function at " + AddressText(e.address));
    e.present = t.Bool("present").value_or(true);
    if (!e.present) {
      for (const char* key : {"vendor_id", "device_id", "class_code", "header_type", "registers", "blocks"})
        if (t.Has(key)) t.Fail(key, "the function is not present");
      step.entries.push_back(e);
      continue;
    }
    auto vendor = t.Int("vendor_id", 0, 0xFFFE);
    auto deviceId = t.Int("device_id", 0, 0xFFFF);
    if (!vendor || !deviceId) t.Fail(vendor ? "device_id" : "vendor_id", "missing");
    e.vendorId = static_cast<uint16_t>(*vendor);
    e.deviceId = static_cast<uint16_t>(*deviceId);
    if (auto v = t.Int("class_code", 0, 0xFFFFFF)) e.classCode = static_cast<uint32_t>(*v);
    if (auto v = t.Int("header_type", 0, 0xFF)) e.headerType = static_cast<uint8_t>(*v);
    for (const Table& r : t.Tables("registers", {"offset", "width", "value"})) {
      auto offset = r.Int("offset", 0, kPciConfigSize - 1);
      auto value = r.Int("value", 0, 0xFFFFFFFF);
      if (!offset || !value) r.Fail(offset ? "value" : "offset", "missing");
      const int64_t width = r.Int("width", 1, 4).value_or(4);
      if (width != 1 && width != 2 && width != 4) r.Fail("width", "must be 1, 2 or 4");
      if (*offset + width > static_cast<int64_t>(kPciConfigSize))
        r.Fail("offset", "the register ends past the 4096 bytes of configuration space");
      if (width < 4 && *value >> (8 * width) != 0)
        r.Fail("value", "too wide for " + std::to_string(width) + " byte" + (width == 1 ? "" : "s"));
      e.registers.push_back(
          {static_cast<uint16_t>(*offset), static_cast<unsigned>(width), static_cast<uint32_t>(*value)});
    }
    for (const Table& r : t.Tables("blocks", {"offset", "hex"})) {
      auto offset = r.Int("offset", 0, kPciConfigSize - 1);
      auto bytes = r.Hex("hex");
      if (!offset || !bytes) r.Fail(offset ? "hex" : "offset", "missing");
      if (*offset + bytes->size() > kPciConfigSize)
        r.Fail("hex", "the block ends past the 4096 bytes of configuration space");
      for (size_t i = 0; i < bytes->size(); ++i)
        e.registers.push_back({static_cast<uint16_t>(*offset + i), 1, (*bytes)[i]});
    }
    step.entries.push_back(e);
  }
  b.setup.push_back(step);
}

// The images of a PCI expansion ROM file, or nullopt for a file that is no ROM (no 0x55 0xAA at its
// start); a ROM that does not hold is refused at the key with what is wrong where.
std::optional<std::vector<ExpansionRomImage>> RomImagesOf(const Table& t, const char* key, const std::string& file,
                                                          const std::vector<uint8_t>& bytes) {
  if (!IsExpansionRom(bytes)) return std::nullopt;
  std::string problem;
  auto images = ReadExpansionRom(bytes, &problem);
  if (!images) t.Fail(key, "\"" + t.source().PathOf(file) + "\" is no PCI expansion ROM: " + problem);
  return images;
}

void ReadVolumesAndImages(const Table& root, Board& b) {
  const bool replace = root.Bool("replace_images").value_or(false);
  const char* first = nullptr;
  for (const char* key : {"volumes", "pci_io_devices", "images", "replace_images"})
    if (first == nullptr && root.Has(key)) first = key;
  if (first == nullptr) return;
  SecurityBoardConfig& config = SecurityOf(root, b, first);

  for (const Table& t : root.Tables("volumes", kVolumeKeys)) {
    auto name = t.Guid("name");
    if (!name) t.Fail("name", "missing");
    auto it = std::find_if(config.volumes.begin(), config.volumes.end(),
                           [&](const SecurityVolume& v) { return GuidEquals(v.name, *name); });
    if (!t.Bool("present").value_or(true)) {
      for (const char* key : {"trusted", "listed", "base", "length", "parent", "device_path"})
        if (t.Has(key)) t.Fail(key, "the volume is not present");
      if (it == config.volumes.end()) t.Fail("name", "the base board has no volume " + GuidTextLower(*name));
      for (const SecurityVolume& v : config.volumes)
        if (v.parent && GuidEquals(*v.parent, *name))
          t.Fail("present", "the volume is the parent of volume " + GuidTextLower(v.name));
      config.volumes.erase(it);
      continue;
    }
    SecurityVolume v;
    if (it != config.volumes.end()) v = *it;
    v.name = *name;
    if (auto base = t.Address("base", 0xFFFFFFFFF000ull)) {
      if (*base % EFI_PAGE_SIZE != 0) t.Fail("base", "must be a multiple of 4096 (the header is page-aligned)");
      v.base = *base;
    }
    // The descriptor table's length field has 32 bits.
    if (auto length = t.Int("length", 0x48, 0xFFFFFFFF)) v.length = static_cast<uint64_t>(*length);
    if (auto trusted = t.Bool("trusted")) v.trusted = *trusted, v.listed = v.listed || *trusted;
    if (auto listed = t.Bool("listed")) {
      if (!*listed && v.trusted) t.Fail("listed", "a trusted volume is listed in the descriptor table");
      v.listed = *listed;
    }
    if (t.Has("device_path")) v.devicePath = DevicePathOf(t, "device_path");
    if (auto parent = t.Guid("parent")) {
      auto p = std::find_if(config.volumes.begin(), it,
                            [&](const SecurityVolume& w) { return GuidEquals(w.name, *parent); });
      if (p == it || GuidEquals(*parent, *name))
        t.Fail("parent", "no volume " + GuidTextLower(*parent) + " before this one");
      v.parent = *parent;
    }
    if (it != config.volumes.end())
      *it = v;
    else
      config.volumes.push_back(v);
  }

  for (const Table& t : root.Tables("pci_io_devices", kPciIoKeys)) {
    SecurityPciDevice* d = DeviceAtPath(t, config.pciDevices, kPciIoKeys, "PCI device");
    if (d == nullptr) continue;
    if (auto v = t.Int("bus", 0, 0xFF)) d->device.bus = static_cast<uint8_t>(*v);
    if (auto v = t.Int("device", 0, 31)) d->device.device = static_cast<uint8_t>(*v);
    if (auto v = t.Int("function", 0, 7)) d->device.function = static_cast<uint8_t>(*v);
    if (auto v = t.Bool("embedded_rom")) d->device.embeddedRom = *v;
    if (auto v = t.String("option_rom")) {
      // The ROM as the card carries it, checked whole (a bare PE image is taken as it is).
      d->device.optionRom = t.source().ReadFile(t.Node("option_rom"), t.Key("option_rom"), *v);
      RomImagesOf(t, "option_rom", *v, d->device.optionRom);
    }
    if (auto v = t.Bool("connect")) d->connect = *v;
  }

  if (replace) config.images.clear();
  for (const Table& t : root.Tables("images", kImageKeys)) {
    auto name = t.String("name");
    if (!name || name->empty()) t.Fail("name", "missing");
    if (!t.Bool("present").value_or(true)) {
      for (const char* key : {"phase", "source", "device_path", "file", "boot_policy"})
        if (t.Has(key)) t.Fail(key, "the image is not loaded");
      const size_t before = config.images.size();
      std::erase_if(config.images, [&](const SecurityImage& i) { return i.name == *name; });
      if (config.images.size() == before) t.Fail("name", "the base board loads no image \"" + *name + "\"");
      continue;
    }
    for (const char* key : {"phase", "device_path", "file"})
      if (!t.Has(key)) t.Fail(key, "missing");
    SecurityImage image;
    image.phase = ParsePhase(t, "phase", Phase::EndOfDxe);
    if (!ImagePhase(image.phase)) t.Fail("phase", "images are loaded from \"end of DXE\" to \"ready to boot\"");
    image.name = *name;
    image.source = t.String("source").value_or("");
    image.devicePath = DevicePathOf(t, "device_path");
    image.file = t.source().ReadFile(t.Node("file"), t.Key("file"), *t.String("file"));
    // From an expansion ROM file: the EFI image a PCI bus driver of this board loads from it.
    if (auto rom = RomImagesOf(t, "file", *t.String("file"), image.file)) {
      const ExpansionRomImage* efi = X64EfiImage(*rom);
      if (efi == nullptr)
        t.Fail("file", "\"" + t.source().PathOf(*t.String("file")) + "\": no uncompressed x64 EFI image in the ROM");
      image.file = efi->efiImage;
    }
    image.bootPolicy = t.Bool("boot_policy").value_or(false);
    config.images.push_back(std::move(image));
  }
}

// Block devices present before the drivers run, and what the device admission service refuses.
void ReadBlockDevicesAndAdmission(const Table& root, Board& b) {
  auto admission = root.Sub("admission", kAdmissionKeys);
  if (!root.Has("block_devices") && !admission) return;
  SecurityBoardConfig& config = SecurityOf(root, b, root.Has("block_devices") ? "block_devices" : "admission");
  for (const Table& t : root.Tables("block_devices", kBlockKeys)) {
    SecurityBlockDevice* d = DeviceAtPath(t, config.blockDevices, kBlockKeys, "block device");
    if (d == nullptr) continue;
    BlockDeviceConfig& device = d->device;
    if (auto v = t.Bool("removable")) device.removable = *v;
    if (auto v = t.Bool("block_io")) device.blockIo = *v;
    if (auto v = t.Bool("block_io2")) device.blockIo2 = *v;
    if (!device.blockIo && !device.blockIo2)
      t.Fail(t.Has("block_io") ? "block_io" : "block_io2",
             "a block device needs EFI_BLOCK_IO_PROTOCOL or EFI_BLOCK_IO2_PROTOCOL");
    if (auto v = t.Bool("partition")) device.partition = *v;
    if (auto v = t.Int("block_size", 512, 4096)) {
      if (!PowerOfTwo(static_cast<uint64_t>(*v))) t.Fail("block_size", "must be a power of two");
      device.blockSize = static_cast<uint32_t>(*v);
    }
    if (auto v = t.Address("last_block", (1ull << 40) - 1)) device.lastBlock = *v;
    if (auto v = t.Bool("connect")) d->connect = *v;
    if (auto esp = t.String("esp")) {
      // A host directory or a FAT image as the device's file system: the EFI system partition's
      // files.
      const std::string path = t.source().PathOf(*esp);
      std::string error;
      if (!OpenPartitionFiles(path, &error)) t.Fail("esp", error);
      if (!device.partition) t.Fail("esp", "a file system lies on a partition (partition = true)");
      d->espDirectory = path;
    }
    if (t.Has("file") && t.Has("partitions")) t.Fail("partitions", "give only one of file, partitions");
    if (auto file = t.String("file")) {
      // The disk's first blocks as the file holds them; the rest reads as zeros.
      const std::vector<uint8_t> bytes = t.source().ReadFile(t.Node("file"), t.Key("file"), *file);
      const uint64_t blocks = (bytes.size() + device.blockSize - 1) / device.blockSize;
      if (blocks > device.lastBlock + 1) t.Fail("file", "larger than the disk (last_block)");
      device.blocks.clear();
      for (uint64_t lba = 0; lba < blocks; ++lba) {
        const size_t at = static_cast<size_t>(lba * device.blockSize);
        device.blocks[lba].assign(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + device.blockSize));
      }
    }
    if (t.Has("partitions") || t.Has("disk_guid")) {
      // A GUID partition table on the disk (512-byte blocks).
      if (device.blockSize != 512) t.Fail("partitions", "a partition table is made for 512-byte blocks");
      auto disk = t.Guid("disk_guid");
      if (!disk) t.Fail("disk_guid", "missing");
      std::vector<GptPartition> partitions;
      for (const Table& p : t.Tables("partitions", {"type", "guid", "first_lba", "last_lba", "name"})) {
        GptPartition part;
        part.type = p.Guid("type").value_or(kEfiSystemPartitionType);
        auto unique = p.Guid("guid");
        auto first = p.Address("first_lba", device.lastBlock);
        auto last = p.Address("last_lba", device.lastBlock);
        if (!unique || !first || !last) p.Fail(!unique ? "guid" : !first ? "first_lba" : "last_lba", "missing");
        // The table takes LBAs 0-33 at the start and the last 33 blocks for its backup.
        if (*first < 34 || *last < *first || *last + 33 > device.lastBlock)
          p.Fail("last_lba", "the partition must lie between the table at the start and its backup at the end");
        part.unique = *unique;
        part.firstLba = *first;
        part.lastLba = *last;
        const std::string name = p.String("name").value_or("");
        if (name.size() > 36) p.Fail("name", "at most 36 characters");
        part.name = Utf16(name);
        partitions.push_back(part);
      }
      if (partitions.size() > 128) t.Fail("partitions", "a table holds at most 128 entries");
      device.blocks = GptBlocks(*disk, device.lastBlock, partitions);
    }
  }
  if (admission) {
    if (const toml::array* a = admission->Array("refuse")) {
      config.refusedDevices.clear();
      for (const toml::node& n : *a) {
        if (!n.is_string())
          admission->source().Fail(&n, admission->Key("refuse"), "every element must be a device path");
        std::vector<uint8_t> path;
        std::string error;
        if (!ParseDevicePathText(n.as_string()->get(), &path, &error))
          admission->source().Fail(&n, admission->Key("refuse"), "not a device path: " + error);
        config.refusedDevices.push_back(path);
      }
    }
    if (auto v = admission->Status("failure")) config.admissionFailure = *v;
  }
}

void ReadSecureBootMode(const Table& t, Board& b) {
  static const char* const kModes[] = {"secure_boot", "audit_mode", "deployed_mode", "setup_mode"};
  // Returning early lets a file without these keys load on a board that has no security
  // configuration. It also guarantees that the search for the key to blame below finds one.
  if (std::none_of(std::begin(kModes), std::end(kModes), [&](const char* k) { return t.Has(k); })) return;
  SecurityBoardConfig* config = SecurityConfig(b);
  if (config == nullptr)
    t.Fail(std::find_if(std::begin(kModes), std::end(kModes), [&](const char* k) { return t.Has(k); })[0],
           "the base board has no image security to change");
  // Each key changes its own variable, and those left out keep the base board's values.
  if (auto v = t.Int("secure_boot", 0, 1)) config->secureBoot = static_cast<uint8_t>(*v);
  if (auto v = t.Int("audit_mode", 0, 1)) config->auditMode = static_cast<uint8_t>(*v);
  if (auto v = t.Int("deployed_mode", 0, 1)) config->deployedMode = static_cast<uint8_t>(*v);
  if (auto v = t.Int("setup_mode", 0, 1)) config->setupMode = static_cast<uint8_t>(*v);
}

void PrintSecureBootMode(Section& s, Board& b) {
  SecurityBoardConfig* c = SecurityConfig(b);
  if (c == nullptr) {
    for (const char* key : {"secure_boot", "audit_mode", "deployed_mode", "setup_mode"})
      s.Skip(key, "no image security");
    return;
  }
  s.Set("secure_boot", Dec(c->secureBoot));
  s.Set("audit_mode", Dec(c->auditMode));
  if (c->deployedMode)
    s.Set("deployed_mode", Dec(*c->deployedMode));
  else
    s.Skip("deployed_mode", "no \"DeployedMode\" variable");
  if (c->setupMode)
    s.Set("setup_mode", Dec(*c->setupMode));
  else
    s.Skip("setup_mode", "no \"SetupMode\" variable");
}

void PrintDevices(Printer& printer, Board& b) {
  PrintGiven(printer, b, "pci_functions", kPciFunctionKeys, "PCI functions on the PCI Express bus at power-on.", true);
  PrintGiven(printer, b, "volumes", kVolumeKeys, "Firmware volumes the dispatcher installs.", true);
  PrintGiven(printer, b, "pci_io_devices", kPciIoKeys, "PCI devices the PCI bus driver presents.", true);
  for (const Board::GivenTable& g : b.givenTables)
    if (g.section == "replace_images") printer.Root("replace_images", "true", "the base board's images are not loaded");
  PrintGiven(printer, b, "images", kImageKeys, "Images the core loads at the start of a phase.", true);
  PrintGiven(printer, b, "block_devices", kBlockKeys, "Block devices present before the drivers run.", true);
  PrintGiven(printer, b, "admission", kAdmissionKeys, "The device admission service.", false);
}

}  // namespace emu::board_file
