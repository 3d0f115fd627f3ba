// The default board: firmware volumes, devices and the images the core loads, and the report
// section that shows how the image security driver answered every request.
//
// The flash part holds one memory-mapped volume that the pre-DXE phase declares trusted in its
// descriptor table; the DXE volume is extracted from it (its block protocol names the flash
// volume as parent); an update volume is described but not trusted. The dispatcher installs the
// volumes once the drivers run, then loads platform drivers from them and from the on-board
// graphics' embedded option ROM before the end of DXE; a plug-in network card's option ROM, a
// diagnostics application on the fixed disk and a driver from the update volume are external and
// are deferred. After ready to lock the boot manager connects the devices (a USB stick is refused
// by the admission service), loads the deferred images again and finally the OS loader.
#include <cstring>
#include <memory>

#include "platform/boards/board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/status_code_router.h"
#include "platform/report/device_path_display.h"
#include "platform/report/guid_names.h"
#include "platform/report/status_text.h"
#include "platform/report/text_format.h"
#include "platform/services/block_device.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/image_loads.h"
#include "platform/services/pci_io_device.h"
#include "platform/services/volume_device.h"
#include "support/uefi/block_io.h"
#include "support/uefi/block_io2.h"
#include "support/uefi/deferred_image_load.h"
#include "support/uefi/device_admission.h"
#include "support/uefi/firmware_volume2.h"
#include "support/uefi/firmware_volume_block2.h"
#include "support/uefi/load_file.h"
#include "support/uefi/memory.h"
#include "support/uefi/pci_io.h"
#include "support/uefi/security_arch.h"
#include "support/uefi/verifier_trigger.h"

namespace emu {
namespace {

using nlohmann::json;

// The descriptor table of trusted volumes, as the pre-DXE phase hands it over.
constexpr EFI_GUID kFvDescriptorTableGuid = {
    0x00781ca1, 0x5de3, 0x405f, {0xab, 0xb8, 0x37, 0x9c, 0x3c, 0x07, 0x69, 0x84}};
constexpr uint32_t kFvDescriptorTrusted = 0x200;
// The ready-to-lock report of the security driver.
constexpr uint32_t kIllegalStateType = 0x90000002;
constexpr uint32_t kIllegalStateValue = 0x03050007;

constexpr EFI_GUID kFlashVolumeName = {0x4d37da42, 0x3a0c, 0x4eda, {0xb9, 0xeb, 0xbc, 0x0e, 0x1d, 0xb4, 0x71, 0x3b}};
constexpr EFI_GUID kDxeVolumeName = {0x5c60f367, 0xa505, 0x419a, {0x85, 0x9e, 0x2a, 0x4f, 0xf6, 0xca, 0x6f, 0xe5}};
constexpr EFI_GUID kUpdateVolumeName = {0x6e3c6a31, 0x9d7f, 0x4b5c, {0x8f, 0x23, 0x58, 0x0a, 0x4f, 0x1e, 0x2d, 0x7b}};
constexpr EFI_GUID kChipsetDriverFile = {0x7a3f1d52, 0x0e94, 0x4a61, {0x9b, 0x3c, 0x21, 0x8d, 0x5e, 0x77, 0x40, 0x1a}};
constexpr EFI_GUID kStorageDriverFile = {0x8b2e6f13, 0x4c51, 0x4d08, {0xa7, 0x92, 0x3e, 0x61, 0x0b, 0xd4, 0x58, 0xc6}};
constexpr EFI_GUID kUpdateDriverFile = {0x9c1d7e24, 0x5b62, 0x4e19, {0xb8, 0xa3, 0x4f, 0x72, 0x1c, 0xe5, 0x69, 0xd7}};
constexpr EFI_GUID kDiskPartition = {0x1f3e5a77, 0x2b4c, 0x4d6e, {0x8f, 0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}};

constexpr uint64_t kFlashBase = 0xFF000000;
constexpr uint64_t kFlashLength = 0x01000000;
constexpr uint64_t kDxeVolumeLength = 0x00400000;

// What the board's components keep between the boot's steps and its report.
struct SecurityComponents {
  std::shared_ptr<ImageRequestLog> log = std::make_shared<ImageRequestLog>();
  DeviceAdmissionService admission;
  std::vector<EFI_HANDLE> connectHandles;
};

std::vector<uint8_t> FlashVolumePath() {
  return DevicePathBuilder().MemoryMapped(EfiMemoryMappedIO, kFlashBase, kFlashBase + kFlashLength - 1).Bytes();
}
std::vector<uint8_t> DiskPath() { return DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).Bytes(); }
std::vector<uint8_t> PartitionPath() {
  return DevicePathBuilder(DiskPath()).HardDrive(1, 0x800, 0x3FF800, kDiskPartition).Bytes();
}
std::vector<uint8_t> UsbStickPath() { return DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).Bytes(); }
std::vector<uint8_t> GraphicsPath() { return DevicePathBuilder().PciRoot(0).Pci(0x2, 0).Bytes(); }
std::vector<uint8_t> NetworkCardPath() { return DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Bytes(); }

// The descriptor table HOB: 48-byte descriptors in 56-byte slots.
std::vector<uint8_t> DescriptorTableBody() {
  constexpr uint32_t kEntrySize = 48, kStride = 56;
  struct Row {
    EFI_GUID name;
    uint64_t base;
    uint32_t length, flags;
  } rows[] = {{kFlashVolumeName, kFlashBase, static_cast<uint32_t>(kFlashLength), kFvDescriptorTrusted},
              {kUpdateVolumeName, 0, 0, 0}};
  // The HOB's data starts at table offset 24: four words, then the slots.
  std::vector<uint8_t> body(16 + kStride * std::size(rows), 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(body.data() + at, &v, 4); };
  put32(4, kEntrySize);
  put32(8, kStride);
  for (size_t i = 0; i < std::size(rows); ++i) {
    uint8_t* d = body.data() + 16 + i * kStride + 8;
    std::memcpy(d, &rows[i].name, 16);
    std::memcpy(d + 16, &rows[i].base, 8);
    std::memcpy(d + 28, &rows[i].length, 4);
    std::memcpy(d + 36, &rows[i].flags, 4);
  }
  return body;
}

std::vector<uint8_t> ImageBytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> image(size);
  image[0] = 'M';
  image[1] = 'Z';
  for (size_t i = 2; i < size; ++i) image[i] = static_cast<uint8_t>(seed + i * 7);
  return image;
}

std::string Outcome(const ImageRequest& r) {
  if (!r.securityInstalled) return "admitted (no security protocol installed)";
  if (!EFI_ERROR(r.status)) return "admitted (" + StatusText(r.status) + ")";
  if (r.kind == ImageRequestKind::kLoad && r.status == EFI_ACCESS_DENIED) return "deferred (Access Denied)";
  return "refused (" + StatusText(r.status) + ")";
}

json BuildSection(Platform& platform, const SecurityComponents& parts) {
  json section;
  json requests = json::array();
  for (const ImageRequest& r : parts.log->requests)
    requests.push_back({{"phase", PhaseName(r.phase)},
                        {"kind", ImageRequestKindName(r.kind)},
                        {"label", r.label},
                        {"origin", r.origin},
                        {"path", DevicePathText(r.path)},
                        {"fileSize", r.fileSize},
                        {"bootPolicy", r.bootPolicy},
                        {"status", StatusText(r.status)},
                        {"outcome", Outcome(r)}});
  section["requests"] = requests;
  json listings = json::array();
  for (const DeferredListing& l : parts.log->listings) {
    json images = json::array();
    for (const DeferredImageInfo& i : l.images)
      images.push_back({{"path", DevicePathText(i.path)}, {"bootOption", i.bootOption}, {"imageNull", i.imageNull},
                        {"imageSize", i.imageSize}});
    listings.push_back({{"phase", PhaseName(l.phase)},
                        {"protocolInstalled", l.protocolInstalled},
                        {"images", images},
                        {"end", StatusText(l.endStatus)}});
  }
  section["deferredListings"] = listings;
  json checks = json::array();
  for (const AdmissionCheck& c : parts.admission.Checks()) {
    checks.push_back({{"path", DevicePathText(c.path)},
                      {"decision", c.decision},
                      {"status", StatusText(c.status)}});
  }
  section["admissionChecks"] = checks;
  json halt = nullptr;
  for (const ReportedStatusCode& code : platform.GetCore().StatusCodes().Reported())
    if (code.type == kIllegalStateType && code.value == kIllegalStateValue)
      halt = {{"agent", code.agent}, {"type", Hex(code.type)}, {"value", Hex(code.value)},
              {"callerId", GuidText(code.callerId)}};
  section["readyToLockHalt"] = halt;
  section["readyToLockReached"] = platform.HasRun(Phase::ReadyToLock);
  return section;
}

std::string RenderSection(const json& s) {
  std::string out = "Image security (ImageSecurityDxe)\n  Image and connection requests:\n";
  for (const json& r : s["requests"]) {
    out += "    [" + r["phase"].get<std::string>() + "] " + r["kind"].get<std::string>() + " ";
    const std::string label = r["label"].get<std::string>();
    out += label;
    out += "\n      path    " + (r["path"].get<std::string>().empty() ? std::string("(none)") : r["path"].get<std::string>());
    if (!r["origin"].get<std::string>().empty()) out += "\n      origin  " + r["origin"].get<std::string>();
    out += "\n      outcome " + r["outcome"].get<std::string>();
    if (r["kind"] == "load")
      out += "  (" + std::to_string(r["fileSize"].get<size_t>()) + " bytes" +
             (r["bootPolicy"].get<bool>() ? ", boot policy" : "") + ")";
    out += "\n";
  }
  for (const json& l : s["deferredListings"]) {
    out += "  Deferred images as GetImageInfo reports them [" + l["phase"].get<std::string>() + "]:\n";
    if (!l["protocolInstalled"].get<bool>()) {
      out += "    (no deferred-image-load protocol)\n";
      continue;
    }
    size_t index = 0;
    for (const json& i : l["images"])
      out += "    " + std::to_string(index++) + ": " + i["path"].get<std::string>() +
             "  BootOption=" + (i["bootOption"].get<bool>() ? "TRUE" : "FALSE") +
             " Image=" + (i["imageNull"].get<bool>() ? "null" : "set") +
             " ImageSize=" + std::to_string(i["imageSize"].get<uint64_t>()) + "\n";
    out += "    " + std::to_string(index) + ": " + l["end"].get<std::string>() + "\n";
  }
  if (!s["admissionChecks"].empty()) {
    out += "  Device admission checks:\n";
    for (const json& c : s["admissionChecks"])
      out += "    " + c["path"].get<std::string>() + "  decision " + std::to_string(c["decision"].get<uint32_t>()) +
             (c["decision"].get<uint32_t>() == 1 ? " (refused)" : " (admitted)") + ", " +
             c["status"].get<std::string>() + "\n";
  }
  out += "  Ready to lock: ";
  if (!s["readyToLockHalt"].is_null())
    out += "HALTED - " + s["readyToLockHalt"]["agent"].get<std::string>() + " reported " +
           s["readyToLockHalt"]["type"].get<std::string>() + "/" + s["readyToLockHalt"]["value"].get<std::string>() +
           " (external image ran between end of DXE and ready to lock) and stopped the boot\n";
  else if (s["readyToLockReached"].get<bool>())
    out += "passed, no external image ran between end of DXE and ready to lock\n";
  else
    out += "not reached\n";
  return out;
}

}  // namespace

void AddImageSecurityDefaults(Board& board) {
  auto parts = std::make_shared<SecurityComponents>();
  parts->admission.Refuse(UsbStickPath());
  RegisterGuidName(kFvDescriptorTableGuid, "FvDescriptorTable");
  RegisterGuidName(EFI_SECURITY_ARCH_PROTOCOL_GUID, "EFI_SECURITY_ARCH_PROTOCOL");
  RegisterGuidName(EFI_SECURITY2_ARCH_PROTOCOL_GUID, "EFI_SECURITY2_ARCH_PROTOCOL");
  RegisterGuidName(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, "EFI_DEFERRED_IMAGE_LOAD_PROTOCOL");
  RegisterGuidName(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, "EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL");
  RegisterGuidName(EFI_PCI_IO_PROTOCOL_GUID, "EFI_PCI_IO_PROTOCOL");
  RegisterGuidName(EFI_BLOCK_IO_PROTOCOL_GUID, "EFI_BLOCK_IO_PROTOCOL");
  RegisterGuidName(EFI_BLOCK_IO2_PROTOCOL_GUID, "EFI_BLOCK_IO2_PROTOCOL");
  RegisterGuidName(EFI_LOAD_FILE_PROTOCOL_GUID, "EFI_LOAD_FILE_PROTOCOL");
  RegisterGuidName(DEVICE_ADMISSION_PROTOCOL_GUID, "DeviceAdmissionProtocol");
  RegisterGuidName(VERIFIER_TRIGGER_PROTOCOL_GUID, "VerifierTriggerProtocol");
  board.hobs.push_back([](HobListBuilder& hobs) {
    const std::vector<uint8_t> body = DescriptorTableBody();
    hobs.AddGuid(kFvDescriptorTableGuid, body.data(), body.size());
  });

  // Devices present before the drivers run: PCI functions, the disk, the USB stick, admission.
  board.setup.push_back([parts](Platform& platform) {
    Core& core = platform.GetCore();
    parts->log->Clear();
    parts->connectHandles.clear();
    parts->admission.Install(core);
    PciIoDeviceConfig graphics;
    graphics.devicePath = GraphicsPath();
    graphics.device = 2;
    graphics.embeddedRom = true;
    graphics.optionRom = ImageBytes(0x800, 0x21);
    parts->connectHandles.push_back(InstallPciIoDevice(core, graphics));
    PciIoDeviceConfig card;
    card.devicePath = NetworkCardPath();
    card.bus = 1;
    card.optionRom = ImageBytes(0x600, 0x43);
    parts->connectHandles.push_back(InstallPciIoDevice(core, card));
    BlockDeviceConfig disk;
    disk.devicePath = DiskPath();
    parts->connectHandles.push_back(InstallBlockDevice(core, disk));
    BlockDeviceConfig partition;
    partition.devicePath = PartitionPath();
    partition.partition = true;
    InstallBlockDevice(core, partition);
    BlockDeviceConfig stick;
    stick.devicePath = UsbStickPath();
    stick.removable = true;
    stick.blockIo = false;
    stick.blockIo2 = true;
    parts->connectHandles.push_back(InstallBlockDevice(core, stick));
    RouteConnectsThroughSecurity(platform, parts->log);
  });

  // Before the end of DXE: the dispatcher installs the volumes and loads from them and from
  // option ROMs; external images are deferred.
  board.steps[Phase::EndOfDxe].push_back([parts](Platform& platform) {
    Core& core = platform.GetCore();
    VolumeDeviceConfig flash;
    flash.devicePath = FlashVolumePath();
    flash.base = kFlashBase;
    flash.length = kFlashLength;
    const VolumeDevice flashVolume = InstallVolumeDevice(core, flash);
    VolumeDeviceConfig dxe;
    dxe.devicePath = DevicePathBuilder().Fv(kDxeVolumeName).Bytes();
    dxe.length = kDxeVolumeLength;
    dxe.parent = flashVolume.handle;
    InstallVolumeDevice(core, dxe);
    VolumeDeviceConfig update;
    update.devicePath = DevicePathBuilder().Fv(kUpdateVolumeName).Bytes();
    InstallVolumeDevice(core, update);
  });
  const auto log = parts->log;
  auto& endOfDxe = board.steps[Phase::EndOfDxe];
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "chipset driver", "DXE volume (extracted from flash)",
                                   DevicePathBuilder().Fv(kDxeVolumeName).FvFile(kChipsetDriverFile).Bytes(),
                                   ImageBytes(0x1800, 1)));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "storage driver", "flash volume (memory-mapped)",
                                   DevicePathBuilder(FlashVolumePath()).FvFile(kStorageDriverFile).Bytes(),
                                   ImageBytes(0x1400, 2)));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "graphics option ROM", "on-board PCI device, embedded ROM",
                                   DevicePathBuilder(GraphicsPath()).Offset(0, 0x7FF).Bytes(), ImageBytes(0x800, 0x21)));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "network card option ROM", "plug-in PCI card",
                                   DevicePathBuilder(NetworkCardPath()).Offset(0, 0x5FF).Bytes(),
                                   ImageBytes(0x600, 0x43)));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "update driver", "update volume (not trusted)",
                                   DevicePathBuilder().Fv(kUpdateVolumeName).FvFile(kUpdateDriverFile).Bytes(),
                                   ImageBytes(0x1000, 3)));
  endOfDxe.push_back(LoadImageStep(log, Phase::EndOfDxe, "diagnostics application", "fixed disk",
                                   DevicePathBuilder(PartitionPath()).File(u"\\EFI\\Tools\\Diag.efi").Bytes(),
                                   ImageBytes(0x2000, 4)));

  // After ready to lock: the boot manager connects the devices, loads the deferred images again,
  // and at ready to boot the OS loader from the fixed disk.
  board.steps[Phase::Connect].push_back([parts](Platform& platform) {
    Core& core = platform.GetCore();
    core.RunAs("boot manager", [&] {
      for (EFI_HANDLE handle : parts->connectHandles)
        core.BootServices()->ConnectController(handle, nullptr, nullptr, kTrue);  // refusals are recorded
    });
  });
  board.steps[Phase::Connect].push_back(ReloadDeferredImagesStep(log, Phase::Connect, ImageBytes(0x1000, 9)));
  board.steps[Phase::ReadyToBoot].push_back(
      LoadImageStep(log, Phase::ReadyToBoot, "OS loader", "fixed disk",
                    DevicePathBuilder(PartitionPath()).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes(), ImageBytes(0x4000, 5),
                    true));

  board.reports.push_back({"imageSecurity", [parts](Platform& platform) { return BuildSection(platform, *parts); },
                           RenderSection, nullptr});
}

}  // namespace emu
