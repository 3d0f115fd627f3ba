// A GUID partition table as a disk carries it: the protective MBR at LBA 0, the header at LBA 1
// (CRC32 over the header and over the entry array) and 128 entries of 128 bytes from LBA 2, for
// a disk of 512-byte blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/uefi/guid.h"

namespace emu {

struct GptPartition {
  EFI_GUID type;
  EFI_GUID unique;
  uint64_t firstLba = 0;
  uint64_t lastLba = 0;
  std::u16string name;
};

// The blocks of the table, by LBA, for a disk whose last block is `lastBlock`.
std::map<uint64_t, std::vector<uint8_t>> GptBlocks(const EFI_GUID& diskGuid, uint64_t lastBlock,
                                                   const std::vector<GptPartition>& partitions);

inline constexpr EFI_GUID kEfiSystemPartitionType = {
    0xc12a7328, 0xf81f, 0x11d2, {0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b}};

}  // namespace emu
