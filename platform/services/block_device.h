// An emulated block device (a whole disk or one of its partitions): a handle with a device path
// and EFI_BLOCK_IO_PROTOCOL, EFI_BLOCK_IO2_PROTOCOL or both, over removable or fixed media. Reads
// give the blocks the board wrote (a partition table, say) and zeros elsewhere; the media is
// write-protected.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "support/uefi/block_io.h"
#include "support/uefi/block_io2.h"

namespace emu {

class Core;

struct BlockDeviceConfig {
  std::vector<uint8_t> devicePath;  // e.g. PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(...)
  bool removable = false;
  bool blockIo = true;     // install EFI_BLOCK_IO_PROTOCOL
  bool blockIo2 = false;   // install EFI_BLOCK_IO2_PROTOCOL
  bool partition = false;  // LogicalPartition
  uint32_t blockSize = 512;
  uint64_t lastBlock = 0x3FFFFF;
  std::map<uint64_t, std::vector<uint8_t>> blocks;  // contents by LBA (each one block or less)
};

EFI_HANDLE InstallBlockDevice(Core& core, const BlockDeviceConfig& config);

}  // namespace emu
