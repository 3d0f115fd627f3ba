// The default board's components for the image security driver, as the board's steps fill them
// and the "imageSecurity" report section reads them, and the board's configuration of them: the
// Secure Boot mode, the firmware volumes, the PCI devices the PCI bus driver presents, and the
// images loaded at each phase. Tests and board files change the board through
// SecurityConfig(board) before booting it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/boot/board.h"
#include "platform/services/block_device.h"
#include "platform/services/pci_io_device.h"

#include "platform/services/device_admission_service.h"
#include "platform/areas/image_security/image_loads.h"
#include "platform/services/measurement_service.h"
#include "platform/services/signature_service.h"
#include "platform/services/simple_file_system.h"
#include "support/uefi/guid.h"

namespace emu {

// The ready-to-lock report of the security driver (a status code of this type and value).
inline constexpr uint32_t kIllegalStateType = 0x90000002;
inline constexpr uint32_t kIllegalStateValue = 0x03050007;
// The configuration table of "db" match records.
inline constexpr EFI_GUID kDbMatchRecordGuid = Guid("6683d10c-cf6e-4914-b5b4-ab8ed7370ed7");

// What the board's components keep between the boot's steps and its report.
struct SecurityComponents {
  std::shared_ptr<ImageRequestLog> log = std::make_shared<ImageRequestLog>();
  DeviceAdmissionService admission;
  std::vector<EFI_HANDLE> connectHandles;
  SignatureService signatures;
  MeasurementService measurements;
  uint8_t secureBoot = 1;
  uint8_t auditMode = 0;
  std::optional<uint8_t> deployedMode;
  std::optional<uint8_t> setupMode;
  // Entries of the image execution information table after each request.
  std::vector<uint64_t> executionEntriesAfter;
  // The file systems of the block devices that have one, this boot's.
  std::vector<std::unique_ptr<DirectoryFileSystem>> fileSystems;
};

// A firmware volume the dispatcher installs before the end of DXE.
struct SecurityVolume {
  EFI_GUID name{};
  std::vector<uint8_t> devicePath;  // empty: Fv(name)
  uint64_t base = 0;                // 0: the header anywhere in core memory
  uint64_t length = 0x20000;
  std::optional<EFI_GUID> parent;  // the volume it was extracted from (listed before it)
  // In the pre-DXE phase's descriptor table (a volume placed anywhere is listed by name alone),
  // and whether the table marks it trusted.
  bool listed = false;
  bool trusted = false;
};

// A PCI function as the PCI bus driver presents it, and whether the boot manager connects it.
struct SecurityPciDevice {
  PciIoDeviceConfig device;
  bool connect = true;
};

// A block device present before the drivers run, and whether the boot manager connects it.
struct SecurityBlockDevice {
  BlockDeviceConfig device;
  bool connect = true;
  // A host directory or FAT image file presented as the device's file system (an EFI system
  // partition), empty for none.
  std::string espDirectory;
};

// An image the core loads at the start of a phase (from end of DXE to ready to boot).
struct SecurityImage {
  Phase phase = Phase::EndOfDxe;
  std::string name;    // the report's label
  std::string source;  // where the report says it comes from
  std::vector<uint8_t> devicePath;
  std::vector<uint8_t> file;
  bool bootPolicy = false;
};

struct SecurityBoardConfig {
  // "SecureBoot" and "AuditMode" as the board leaves them; "DeployedMode" and "SetupMode" are
  // put only when the board names them.
  uint8_t secureBoot = 1;
  uint8_t auditMode = 0;
  std::optional<uint8_t> deployedMode;
  std::optional<uint8_t> setupMode;
  std::vector<SecurityVolume> volumes;
  std::vector<SecurityPciDevice> pciDevices;
  // The fixed disk (its GUID partition table on it), its partition, the USB stick.
  std::vector<SecurityBlockDevice> blockDevices;
  // The device admission service refuses a device whose path begins with one of these, and
  // fails every check with `admissionFailure` when it is not EFI_SUCCESS.
  std::vector<std::vector<uint8_t>> refusedDevices;
  EFI_STATUS admissionFailure = EFI_SUCCESS;
  // Loaded in this order within a phase; the deferred ones are loaded again at connect from the
  // bytes of the image with the same device path.
  std::vector<SecurityImage> images;
};

// The security configuration of a board that has the security defaults, or null.
SecurityBoardConfig* SecurityConfig(Board& board);
const SecurityBoardConfig* SecurityConfig(const Board& board);
// The phases at which images can be loaded.
inline bool ImagePhase(Phase phase) { return phase >= Phase::EndOfDxe && phase <= Phase::ReadyToBoot; }

// Adds this area's part of the default board: volumes, devices and images for the security driver.
void AddImageSecurityDefaults(Board& board);
// The same with Secure Boot off and "AuditMode" on (the "audit" board).
void AddImageSecurityAuditDefaults(Board& board);

}  // namespace emu
