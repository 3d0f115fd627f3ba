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

inline constexpr EFI_GUID kEfiSystemPartitionType = Guid("c12a7328-f81f-11d2-ba4b-00a0c93ec93b");

}  // namespace emu
