// The default board: firmware volumes, devices and the images the core loads (the report section
// that shows how the image security driver answered every request is in
// platform/areas/image_security/image_security_section.cpp).
//
// The flash part holds one memory-mapped volume that the pre-DXE phase declares trusted in its
// descriptor table; the DXE volume is extracted from it (its block protocol names the flash
// volume as parent); an update volume is described but not trusted. The dispatcher installs the
// volumes once the drivers run, then loads platform drivers from them and from the on-board
// graphics' embedded option ROM before the end of DXE; a plug-in network card's option ROM, a
// diagnostics application on the fixed disk and a driver from the update volume are external and
// are deferred. After ready to lock the boot manager connects the devices (a USB stick is refused
// by the admission service), loads the deferred images again and finally the OS loader.
//
// Secure Boot is on: "db" holds the board's CA, "dbx" one revoked image hash, "dbt" a timestamp
// authority (signature lists made by efitools), and the signature service verifies on OpenSSL. The
// images are the fixtures of tests/fixtures/secure_boot (built by clang and lld-link, signed by
// sbsign and osslsigncode): the plug-in card's option ROM is signed by an unrelated CA, the
// diagnostics application is unsigned, a network driver was changed after it was signed, a
// recovery stub is a TE image (which Secure Boot cannot verify), an old loader is signed but
// revoked by hash, the update driver and the OS loader are signed under the board's CA. The measurement service measures
// every external image and the fixed disk's GUID partition table. The "audit" board is the same
// with Secure Boot off and "AuditMode" on.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/areas/image_security/default_board_security.h"
#include "platform/machine/pci_expansion_rom.h"
#include "platform/areas/image_security/image_security_section.h"
#include "platform/boot/board.h"
#include "platform/text/published_guids.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/status_code_router.h"
#include "platform/text/device_path_display.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
#include "platform/services/block_device.h"
#include "platform/services/gpt_layout.h"
#include "platform/services/pcd_database.h"
#include "platform/services/measurement_service.h"
#include "platform/services/signature_service.h"
#include "platform/services/verifier_trigger.h"
#include "platform/core/variable_store.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/device_path_builder.h"
#include "platform/areas/image_security/image_loads.h"
#include "platform/services/pci_io_device.h"
#include "platform/services/volume_device.h"
#include "support/uefi/block_io.h"
#include "support/uefi/block_io2.h"
#include "support/uefi/deferred_image_load.h"
#include "support/uefi/device_admission.h"
#include "support/uefi/firmware_volume2.h"
#include "support/uefi/firmware_volume_block2.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/measurement_service.h"
#include "support/uefi/runtime_services.h"
#include "support/uefi/signature_service.h"
#include "support/uefi/tcg_events.h"
#include "support/uefi/load_file.h"
#include "support/uefi/memory.h"
#include "support/uefi/pci_io.h"
#include "support/uefi/security_arch.h"
#include "support/uefi/verifier_trigger.h"
#include "support/board_memory_map.h"

namespace emu {
namespace {

using nlohmann::json;

// The descriptor table of trusted volumes, as the pre-DXE phase hands it over.
constexpr EFI_GUID kFvDescriptorTableGuid = Guid("00781ca1-5de3-405f-abb8-379c3c076984");
constexpr uint32_t kFvDescriptorTrusted = 0x200;

constexpr EFI_GUID kFlashVolumeName = Guid("4d37da42-3a0c-4eda-b9eb-bc0e1db4713b");
constexpr EFI_GUID kDxeVolumeName = Guid("5c60f367-a505-419a-859e-2a4ff6ca6fe5");
constexpr EFI_GUID kUpdateVolumeName = Guid("6e3c6a31-9d7f-4b5c-8f23-580a4f1e2d7b");
constexpr EFI_GUID kChipsetDriverFile = Guid("7a3f1d52-0e94-4a61-9b3c-218d5e77401a");
constexpr EFI_GUID kStorageDriverFile = Guid("8b2e6f13-4c51-4d08-a792-3e610bd458c6");
constexpr EFI_GUID kUpdateDriverFile = Guid("9c1d7e24-5b62-4e19-b8a3-4f721ce569d7");
constexpr EFI_GUID kDiskPartition = Guid("1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6");

constexpr uint64_t kDxeVolumeLength = 0x00400000;
constexpr EFI_GUID kDiskGuid = Guid("2a7c4f10-5d3e-4b81-9c6a-0e1f2d3c4b5a");
// Room behind the partition for the backup table.
constexpr uint64_t kDiskLastBlock = 0x40003F;
constexpr UINT32 kAuthenticatedDatabase = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                          EFI_VARIABLE_RUNTIME_ACCESS |
                                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr EFI_VARIABLE_ATTRIBUTES kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Platform setting: measure the partition table of an image's disk (token PCD boolean).
constexpr UINTN kPcdMeasureGpt = 489;

// A fixture image or signature list (made by the field's tools, see make_fixtures.sh).
std::vector<uint8_t> FixtureFile(const std::string& name) {
  // Read in one go: through a stream iterator, byte by byte, this was a good part of making the board.
  std::ifstream in(std::string(DXE_FIXTURE_DIR) + "/" + name, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<size_t>(in.gcount()) != bytes.size()) bytes.clear();
  return bytes;
}

// The PCI IDs the option ROMs carry: the on-board graphics device's (the board's vendor) and the
// plug-in network card's.
constexpr uint16_t kGraphicsRomVendorId = 0x7A5C, kGraphicsRomDeviceId = 0x7A60;
constexpr uint16_t kCardRomVendorId = 0x7B10, kCardRomDeviceId = 0x0D21;

// An image as a card's expansion ROM carries it (left bare when it is no PE image).
std::vector<uint8_t> OptionRomOf(const std::vector<uint8_t>& efi, uint16_t vendor, uint16_t device,
                                 uint32_t classCode) {
  std::string problem;
  return WrapInExpansionRom(efi, vendor, device, classCode, &problem).value_or(efi);
}

uint64_t ExecutionEntryCount(Core& core) {
  const void* table = core.FindConfigurationTable(published::EFI_IMAGE_SECURITY_DATABASE_GUID);
  uint64_t count = 0;
  if (table != nullptr) std::memcpy(&count, table, 8);
  return count;
}

std::vector<uint8_t> FlashVolumePath() {
  return DevicePathBuilder()
      .MemoryMapped(EfiMemoryMappedIO, kFlashWindowBase, kFlashWindowBase + kFlashWindowLength - 1)
      .Bytes();
}
std::vector<uint8_t> DiskPath() { return DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).Bytes(); }
std::vector<uint8_t> PartitionPath() {
  return DevicePathBuilder(DiskPath()).HardDrive(1, 0x800, 0x3FF800, kDiskPartition).Bytes();
}
std::vector<uint8_t> UsbStickPath() { return DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).Bytes(); }
std::vector<uint8_t> GraphicsPath() { return DevicePathBuilder().PciRoot(0).Pci(0x2, 0).Bytes(); }
std::vector<uint8_t> NetworkCardPath() { return DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Bytes(); }

// The descriptor table HOB: 48-byte descriptors in 56-byte slots, one for each listed volume.
std::vector<uint8_t> DescriptorTableBody(const std::vector<SecurityVolume>& volumes) {
  constexpr uint32_t kEntrySize = 48, kStride = 56;
  std::vector<const SecurityVolume*> rows;
  for (const SecurityVolume& v : volumes)
    if (v.listed) rows.push_back(&v);
  // The HOB's data starts at table offset 24: four words, then the slots.
  std::vector<uint8_t> body(16 + kStride * rows.size(), 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(body.data() + at, &v, 4); };
  put32(4, kEntrySize);
  put32(8, kStride);
  for (size_t i = 0; i < rows.size(); ++i) {
    uint8_t* d = body.data() + 16 + i * kStride + 8;
    const uint64_t base = rows[i]->base;
    const uint32_t length = base != 0 ? static_cast<uint32_t>(rows[i]->length) : 0;
    const uint32_t flags = rows[i]->trusted ? kFvDescriptorTrusted : 0;
    std::memcpy(d, &rows[i]->name, 16);
    std::memcpy(d + 16, &base, 8);
    std::memcpy(d + 28, &length, 4);
    std::memcpy(d + 36, &flags, 4);
  }
  return body;
}

// The configuration, by value in the board's HOB step (it travels with copies of the board), and
// the descriptor table it gives.
struct SecurityHobs {
  SecurityBoardConfig config;
  void operator()(HobListBuilder& hobs) const {
    const std::vector<uint8_t> body = DescriptorTableBody(config.volumes);
    hobs.AddGuid(kFvDescriptorTableGuid, body.data(), body.size());
  }
};

std::vector<uint8_t> VolumePath(const SecurityVolume& v) {
  return v.devicePath.empty() ? DevicePathBuilder().Fv(v.name).Bytes() : v.devicePath;
}

// The board's default configuration: the volumes, the PCI devices and the images described at
// the top of this file.
SecurityBoardConfig DefaultSecurityConfig(uint8_t secureBoot, uint8_t auditMode) {
  SecurityBoardConfig c;
  c.secureBoot = secureBoot;
  c.auditMode = auditMode;
  SecurityVolume flash;
  flash.name = kFlashVolumeName;
  flash.devicePath = FlashVolumePath();
  flash.base = kFlashWindowBase;
  flash.length = kFlashWindowLength;
  flash.listed = flash.trusted = true;
  SecurityVolume dxe;
  dxe.name = kDxeVolumeName;
  dxe.length = kDxeVolumeLength;
  dxe.parent = kFlashVolumeName;
  SecurityVolume update;
  update.name = kUpdateVolumeName;
  update.listed = true;
  c.volumes = {flash, dxe, update};

  SecurityPciDevice graphics;
  graphics.device.devicePath = GraphicsPath();
  graphics.device.device = 2;
  graphics.device.embeddedRom = true;
  graphics.device.optionRom =
      OptionRomOf(FixtureFile("app32.efi"), kGraphicsRomVendorId, kGraphicsRomDeviceId, 0x030000);
  SecurityPciDevice card;
  card.device.devicePath = NetworkCardPath();
  card.device.bus = 1;
  card.device.optionRom =
      OptionRomOf(FixtureFile("driver-wrong-key.efi"), kCardRomVendorId, kCardRomDeviceId, 0x020000);
  c.pciDevices = {graphics, card};

  SecurityBlockDevice disk;
  disk.device.devicePath = DiskPath();
  disk.device.lastBlock = kDiskLastBlock;
  disk.device.blocks =
      GptBlocks(kDiskGuid, kDiskLastBlock,
                {{kEfiSystemPartitionType, kDiskPartition, 0x800, 0x800 + 0x3FF800 - 1, u"EFI system"}});
  SecurityBlockDevice partition;
  partition.device.devicePath = PartitionPath();
  partition.device.partition = true;
  partition.device.lastBlock = 0x3FF800 - 1;
  partition.connect = false;
  SecurityBlockDevice stick;
  stick.device.devicePath = UsbStickPath();
  stick.device.removable = true;
  stick.device.blockIo = false;
  stick.device.blockIo2 = true;
  c.blockDevices = {disk, partition, stick};
  c.refusedDevices = {UsbStickPath()};

  auto image = [&c](Phase phase, const char* name, const char* source, std::vector<uint8_t> path, const char* file,
                    bool bootPolicy = false) {
    c.images.push_back({phase, name, source, std::move(path), FixtureFile(file), bootPolicy});
  };
  image(Phase::EndOfDxe, "chipset driver", "DXE volume (extracted from flash)",
        DevicePathBuilder().Fv(kDxeVolumeName).FvFile(kChipsetDriverFile).Bytes(), "driver.efi");
  image(Phase::EndOfDxe, "storage driver", "flash volume (memory-mapped)",
        DevicePathBuilder(FlashVolumePath()).FvFile(kStorageDriverFile).Bytes(), "app64.efi");
  image(Phase::EndOfDxe, "graphics option ROM", "on-board PCI device, embedded ROM",
        DevicePathBuilder(GraphicsPath()).Offset(0, 0x7FF).Bytes(), "app32.efi");
  image(Phase::EndOfDxe, "network card option ROM", "plug-in PCI card, signed by an unrelated CA",
        DevicePathBuilder(NetworkCardPath()).Offset(0, 0x5FF).Bytes(), "driver-wrong-key.efi");
  image(Phase::EndOfDxe, "update driver", "update volume (not trusted), signed under the board's CA (SHA-384)",
        DevicePathBuilder().Fv(kUpdateVolumeName).FvFile(kUpdateDriverFile).Bytes(), "driver-sha384.efi");
  image(Phase::EndOfDxe, "diagnostics application", "fixed disk, unsigned (PE32)",
        DevicePathBuilder(PartitionPath()).File(u"\\EFI\\Tools\\Diag.efi").Bytes(), "app32.efi");
  image(Phase::ReadyToBoot, "network driver", "fixed disk, changed after it was signed",
        DevicePathBuilder(PartitionPath()).File(u"\\EFI\\Drivers\\Net.efi").Bytes(), "driver-tampered.efi");
  image(Phase::ReadyToBoot, "recovery stub", "fixed disk, a TE image",
        DevicePathBuilder(PartitionPath()).File(u"\\EFI\\Tools\\Stub.efi").Bytes(), "app64.te");
  image(Phase::ReadyToBoot, "old OS loader", "fixed disk, signed under the board's CA, hash revoked",
        DevicePathBuilder(PartitionPath()).File(u"\\EFI\\Old\\Loader.efi").Bytes(), "app64-signed.efi", true);
  image(Phase::ReadyToBoot, "OS loader", "fixed disk, signed under the board's CA, timestamped",
        DevicePathBuilder(PartitionPath()).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes(), "driver-timestamped.efi", true);
  return c;
}

// The images of one phase, loaded in the configured order.
struct LoadImagesOfPhase {
  std::shared_ptr<ImageRequestLog> log;
  Phase phase;
  void operator()(Platform& platform) const {
    const SecurityBoardConfig* config = SecurityConfig(platform.GetBoard());
    if (config == nullptr) return;
    for (const SecurityImage& image : config->images)
      if (image.phase == phase)
        LoadImageStep(log, phase, image.name, image.source, image.devicePath, image.file, image.bootPolicy)(platform);
  }
};

// The names the report gives this area's GUIDs.
void RegisterSecurityGuidNames() {
  RegisterGuidName(kFvDescriptorTableGuid, "FvDescriptorTable");
  RegisterGuidName(published::EFI_SECURITY_ARCH_PROTOCOL_GUID, "EFI_SECURITY_ARCH_PROTOCOL");
  RegisterGuidName(published::EFI_SECURITY2_ARCH_PROTOCOL_GUID, "EFI_SECURITY2_ARCH_PROTOCOL");
  RegisterGuidName(published::EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, "EFI_DEFERRED_IMAGE_LOAD_PROTOCOL");
  RegisterGuidName(published::EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, "EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL");
  RegisterGuidName(published::EFI_PCI_IO_PROTOCOL_GUID, "EFI_PCI_IO_PROTOCOL");
  RegisterGuidName(published::EFI_BLOCK_IO_PROTOCOL_GUID, "EFI_BLOCK_IO_PROTOCOL");
  RegisterGuidName(published::EFI_BLOCK_IO2_PROTOCOL_GUID, "EFI_BLOCK_IO2_PROTOCOL");
  RegisterGuidName(published::EFI_LOAD_FILE_PROTOCOL_GUID, "EFI_LOAD_FILE_PROTOCOL");
  RegisterGuidName(published::DEVICE_ADMISSION_PROTOCOL_GUID, "DeviceAdmissionProtocol");
  RegisterGuidName(published::VERIFIER_TRIGGER_PROTOCOL_GUID, "VerifierTriggerProtocol");
  RegisterGuidName(published::SIGNATURE_SERVICE_PROTOCOL_GUID, "SignatureServiceProtocol");
  RegisterGuidName(published::MEASUREMENT_SERVICE_PROTOCOL_GUID, "MeasurementServiceProtocol");
  RegisterGuidName(published::EFI_IMAGE_SECURITY_DATABASE_GUID,
                   "EFI_IMAGE_SECURITY_DATABASE (image execution information)");
  RegisterGuidName(kDbMatchRecordGuid, "DbMatchRecord");
}

// Devices present before the drivers run: PCI functions, the disk, the USB stick, admission,
// the signature and measurement services, and the Secure Boot variables.
void SetUpSecurityDevices(Platform& platform, SecurityComponents& parts) {
  const SecurityBoardConfig* config = SecurityConfig(platform.GetBoard());
  if (config == nullptr) return;
  Core& core = platform.GetCore();
  parts.secureBoot = config->secureBoot;
  parts.auditMode = config->auditMode;
  parts.deployedMode = config->deployedMode;
  parts.setupMode = config->setupMode;
  parts.log->Clear();
  parts.connectHandles.clear();
  parts.executionEntriesAfter.clear();
  parts.admission.SetRefused(config->refusedDevices);
  parts.admission.FailChecks(config->admissionFailure);
  parts.admission.Install(core);
  const std::shared_ptr<ImageRequestLog> log = parts.log;
  auto tag = [log] { return log->requests.size(); };
  parts.signatures.SetTagSource(tag);
  parts.measurements.SetTagSource(tag);
  parts.signatures.Install(core);
  parts.measurements.Install(core);
  SecurityComponents* raw = &parts;
  Core* corePtr = &core;
  log->observers.clear();
  log->observers.push_back(
      [raw, corePtr](const ImageRequest&) { raw->executionEntriesAfter.push_back(ExecutionEntryCount(*corePtr)); });
  VariableStore& vars = core.Variables();
  // The databases are non-volatile: a later boot keeps what the last one left (a board file's
  // own databases among it) instead of getting the board's first contents back.
  for (const auto& [name, file] :
       {std::pair{u"db", "db.esl"}, std::pair{u"dbx", "dbx-app64.esl"}, std::pair{u"dbt", "dbt.esl"}})
    if (vars.Find(name, published::EFI_IMAGE_SECURITY_DATABASE_GUID) == nullptr)
      vars.Put(name, published::EFI_IMAGE_SECURITY_DATABASE_GUID, kAuthenticatedDatabase, FixtureFile(file));
  vars.Put(u"SecureBoot", published::EFI_GLOBAL_VARIABLE, kBsRt, {config->secureBoot});
  vars.Put(u"AuditMode", published::EFI_GLOBAL_VARIABLE, kBsRt, {config->auditMode});
  if (config->deployedMode) vars.Put(u"DeployedMode", published::EFI_GLOBAL_VARIABLE, kBsRt, {*config->deployedMode});
  if (config->setupMode) vars.Put(u"SetupMode", published::EFI_GLOBAL_VARIABLE, kBsRt, {*config->setupMode});
  platform.Pcd().SetBool(kPcdMeasureGpt, true);

  for (const SecurityPciDevice& d : config->pciDevices) {
    EFI_HANDLE handle = InstallPciIoDevice(core, d.device);
    if (d.connect) parts.connectHandles.push_back(handle);
  }
  parts.fileSystems.clear();
  for (const SecurityBlockDevice& d : config->blockDevices) {
    EFI_HANDLE handle = InstallBlockDevice(core, d.device);
    if (d.connect) parts.connectHandles.push_back(handle);
    if (!d.espDirectory.empty() && handle != nullptr) {
      // The board file checked the path; one that changed since is a partition without files.
      std::string error;
      if (auto files = OpenPartitionFiles(d.espDirectory, &error)) {
        parts.fileSystems.push_back(std::move(files));
        InstallDirectoryFileSystem(core, handle, d.device.devicePath, *parts.fileSystems.back());
      }
    }
  }
  RouteConnectsThroughSecurity(platform, parts.log);
}

void AddSecurityDefaults(Board& board, uint8_t secureBoot, uint8_t auditMode) {
  auto parts = std::make_shared<SecurityComponents>();
  RegisterSecurityGuidNames();
  board.hobs.push_back(SecurityHobs{DefaultSecurityConfig(secureBoot, auditMode)});

  board.setup.push_back([parts](Platform& platform) { SetUpSecurityDevices(platform, *parts); });

  // Before the end of DXE: the platform signals that the Secure Boot settings can be read, the
  // dispatcher installs the volumes and loads from them and from option ROMs; external images
  // are deferred.
  board.steps[Phase::EndOfDxe].push_back([](Platform& platform) {
    platform.GetCore().RunAs("platform", [&] { InstallVerifierTrigger(platform.GetCore()); });
  });
  board.steps[Phase::EndOfDxe].push_back([](Platform& platform) {
    const SecurityBoardConfig* config = SecurityConfig(platform.GetBoard());
    if (config == nullptr) return;
    Core& core = platform.GetCore();
    std::vector<std::pair<EFI_GUID, EFI_HANDLE>> installed;
    for (const SecurityVolume& v : config->volumes) {
      VolumeDeviceConfig device;
      device.devicePath = VolumePath(v);
      device.base = v.base;
      device.length = v.length;
      if (v.parent)
        for (const auto& [name, handle] : installed)
          if (std::memcmp(&name, &*v.parent, sizeof name) == 0) device.parent = handle;
      installed.emplace_back(v.name, InstallVolumeDevice(core, device).handle);
    }
  });
  const auto log = parts->log;
  board.steps[Phase::EndOfDxe].push_back(LoadImagesOfPhase{log, Phase::EndOfDxe});

  // After ready to lock: the boot manager connects the devices, loads the deferred images again
  // from their devices, and at ready to boot the loaders from the fixed disk.
  board.steps[Phase::ReadyToLock].push_back(LoadImagesOfPhase{log, Phase::ReadyToLock});
  board.steps[Phase::Connect].push_back([parts](Platform& platform) {
    Core& core = platform.GetCore();
    core.RunAs("boot manager", [&] {
      for (EFI_HANDLE handle : parts->connectHandles)
        core.BootServices()->ConnectController(handle, nullptr, nullptr, kTrue);  // refusals are recorded
    });
  });
  board.steps[Phase::Connect].push_back([log](Platform& platform) {
    const SecurityBoardConfig* config = SecurityConfig(platform.GetBoard());
    if (config == nullptr) return;
    ReloadDeferredImagesStep(log, Phase::Connect, [config](const std::vector<uint8_t>& path) {
      for (const SecurityImage& image : config->images)
        if (image.devicePath == path) return image.file;
      return std::vector<uint8_t>();
    })(platform);
  });
  board.steps[Phase::Connect].push_back(LoadImagesOfPhase{log, Phase::Connect});
  board.steps[Phase::AllDriversConnected].push_back(LoadImagesOfPhase{log, Phase::AllDriversConnected});
  board.steps[Phase::ReadyToBoot].push_back(LoadImagesOfPhase{log, Phase::ReadyToBoot});

  board.reports.push_back(ImageSecurityReportContributor(parts));
}

}  // namespace

SecurityBoardConfig* SecurityConfig(Board& board) {
  for (auto& add : board.hobs)
    if (auto* hobs = add.target<SecurityHobs>()) return &hobs->config;
  return nullptr;
}

const SecurityBoardConfig* SecurityConfig(const Board& board) {
  for (const auto& add : board.hobs)
    if (const auto* hobs = add.target<SecurityHobs>()) return &hobs->config;
  return nullptr;
}

void AddImageSecurityDefaults(Board& board) { AddSecurityDefaults(board, 1, 0); }

void AddImageSecurityAuditDefaults(Board& board) { AddSecurityDefaults(board, 0, 1); }

}  // namespace emu
