// A FAT12, FAT16 or FAT32 volume read from the bytes of an image file, as the contents of an EFI
// system partition (platform/services/simple_file_system.h). Written from the FAT file system
// layout as Microsoft's "FAT: General Overview of On-Disk Format" 1.03 describes it: the boot
// sector and BIOS parameter block, the FAT type decided by the count of clusters alone, the
// fixed root directory of FAT12 and FAT16 or the root cluster chain of FAT32, short names with
// their case bits and long names with their checksums.
//
// Every field the reader relies on is checked when the volume is opened, and every cluster chain
// when the tree is read; a volume that breaks one is refused with the field and the reason, never
// half read. Read-only: the reader writes nothing back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/simple_file_system.h"

namespace emu {

enum class FatType : uint8_t { kFat12, kFat16, kFat32 };
const char* FatTypeName(FatType type);  // "FAT12" "FAT16" "FAT32"

struct FatGeometry {
  FatType type = FatType::kFat12;
  uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reservedSectors = 0, fats = 0;
  uint32_t rootEntries = 0, totalSectors = 0, fatSectors = 0, rootCluster = 0;
  uint32_t clusters = 0;                                   // data clusters, numbered from 2
  uint64_t fatOffset = 0, rootOffset = 0, dataOffset = 0;  // byte offsets in the image
  std::string label;                                       // the boot sector's volume label, trailing blanks dropped
};

// Opens the volume in `image` (the partition's bytes from its first sector). Null with the
// reason in *error when the layout is not a FAT volume the reader can trust.
std::unique_ptr<VolumeContents> OpenFatVolume(std::vector<uint8_t> image, FatGeometry* geometry, std::string* error);

}  // namespace emu
