// An emulated firmware volume: EFI_FIRMWARE_VOLUME2_PROTOCOL over a list of files and their
// sections, installed with a device path on a handle of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "support/uefi/device_path.h"
#include "support/uefi/firmware_volume2.h"

namespace emu {

class Core;

struct FirmwareFileSection {
  EFI_SECTION_TYPE type;
  std::vector<uint8_t> data;  // the section's contents, without its header
};
struct FirmwareFile {
  EFI_GUID name;
  EFI_FV_FILETYPE type;
  std::vector<FirmwareFileSection> sections;
};
// One ReadSection call as the volume saw it.
struct SectionRead {
  EFI_GUID name;
  EFI_SECTION_TYPE type;
  UINTN instance;
  EFI_STATUS status;
};

class FirmwareVolume {
 public:
  // fvName names the volume in its device path (a PIWG firmware-volume node).
  explicit FirmwareVolume(const EFI_GUID& fvName);
  FirmwareVolume(const FirmwareVolume&) = delete;
  FirmwareVolume& operator=(const FirmwareVolume&) = delete;

  void AddFile(FirmwareFile file) { files_.push_back(std::move(file)); }
  // Installs the protocol (and the device path unless withoutDevicePath) on a new handle of the
  // core; the reads of an earlier boot are forgotten.
  EFI_HANDLE Install(Core& core);
  void SetWithoutDevicePath(bool without) { withoutDevicePath_ = without; }
  // Every ReadSection answers this status (EFI_SUCCESS: normal behaviour).
  void FailReadSection(EFI_STATUS status) { readFailure_ = status; }

  EFI_HANDLE Handle() const { return handle_; }
  const std::vector<uint8_t>& DevicePath() const { return devicePath_; }
  const std::vector<SectionRead>& Reads() const { return reads_; }
  const EFI_FIRMWARE_VOLUME2_PROTOCOL* Protocol() const { return &binding_.protocol; }

  // The volume behind a protocol pointer of one of these volumes, or null.
  static FirmwareVolume* FromProtocol(const EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol);
  EFI_STATUS ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance, VOID** buffer, UINTN* bufferSize,
                         UINT32* authenticationStatus);
  EFI_STATUS ReadFile(const EFI_GUID* name, VOID** buffer, UINTN* bufferSize, EFI_FV_FILETYPE* foundType,
                      EFI_FV_FILE_ATTRIBUTES* attributes, UINT32* authenticationStatus);

 private:
  struct Binding {
    EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;  // first: the interface pointer is the binding's address
    uint64_t signature;
    FirmwareVolume* owner;
  };
  const FirmwareFile* FindFile(const EFI_GUID* name) const;

  Binding binding_{};
  std::vector<FirmwareFile> files_;
  std::vector<uint8_t> devicePath_;
  std::vector<SectionRead> reads_;
  EFI_HANDLE handle_ = nullptr;
  bool withoutDevicePath_ = false;
  EFI_STATUS readFailure_ = EFI_SUCCESS;
};

// A small PE32+ image (DOS header, PE signature, file and optional headers, one section) that
// stands for an application file in a volume.
std::vector<uint8_t> SmallPe32Image();

// The emulated volumes installed in the core, in handle order.
std::vector<FirmwareVolume*> InstalledVolumes(Core& core);

}  // namespace emu
