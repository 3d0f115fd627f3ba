// An emulated firmware-volume device: a handle with EFI_FIRMWARE_VOLUME2_PROTOCOL,
// EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL (parent handle, physical address) and a device path, and a
// volume header in memory whose FvLength the block protocol's address leads to. The volume holds
// no files; it stands for where images come from.
#pragma once

#include <cstdint>
#include <vector>

#include "support/uefi/firmware_volume2.h"
#include "support/uefi/firmware_volume_block2.h"

namespace emu {

class Core;

struct VolumeDeviceConfig {
  std::vector<uint8_t> devicePath;   // the handle's device path; empty: no device path installed
  uint64_t base = 0;                 // page-aligned address for the header, 0: anywhere in core memory
  uint64_t length = 0x20000;         // FvLength in the header
  EFI_HANDLE parent = nullptr;       // ParentHandle of both protocols
  bool blockProtocol = true;         // install EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL
  bool failPhysicalAddress = false;  // GetPhysicalAddress answers EFI_UNSUPPORTED
};

struct VolumeDevice {
  EFI_HANDLE handle = nullptr;
  uint64_t base = 0;  // address of the volume header
};

// Installs the device path and the block protocol first and the volume protocol last, so that a
// watcher of volume installations finds everything in place. The memory is the platform's.
VolumeDevice InstallVolumeDevice(Core& core, const VolumeDeviceConfig& config);

}  // namespace emu
